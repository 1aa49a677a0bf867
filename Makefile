# The two commands a newcomer needs: `make test` and `make run`. Both install what is missing first.
PRESET ?= default
DIR ?= examples
BUILD := build/$(PRESET)

.PHONY: all deps configure build test run asan tsan fuzz bench format format-check clean
.PHONY: windows-deps windows windows-test windows-package

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	cd "$(DIR)" && "$(CURDIR)/$(BUILD)/app/quillmark"

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	bash fuzz/run.sh build/fuzz 60

bench:
	$(MAKE) build PRESET=release
	bash bench/run.sh build/release

# quillmark-render.exe and the test programs for Windows, cross-built with mingw-w64; the tests
# run under Wine in a prefix inside build/windows. Only these targets install the Windows tools.
windows-deps:
	bash scripts/install-deps.sh scripts/packages.txt scripts/packages-windows.txt

windows: windows-deps
	cmake --preset windows
	cmake --build --preset windows

# The prefix's wineserver is started before the first test and stopped after the last (see
# scripts/wine-run.sh), so that no Wine process is left when the target ends. The viewer's tests
# open real windows: they get a private virtual X server for the run (scripts/xvfb.sh).
windows-test: windows
	display=$$(bash scripts/xvfb.sh --start build/windows/xvfb) && export DISPLAY=$$display && \
	bash scripts/wine-run.sh --start build/windows/wine \
	  build/windows/tests/gui-win32/desktop-holder.exe && \
	{ ctest --preset windows; status=$$?; }; \
	bash scripts/wine-run.sh --stop build/windows/wine; \
	bash scripts/xvfb.sh --stop build/windows/xvfb; exit $${status:-1}

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf build

# The Windows packages in build/windows/package: a zip of both programs with README, LICENSE and
# an example g2.txt, and a per-user setup (NSIS), which is installed and uninstalled under Wine to
# check what it leaves; an MSI made with wixl beside it, for comparison.
windows-package: windows
	bash scripts/windows-package.sh build/windows

# Packaging and installing, from the release build. `make deb` leaves
# build/release/quillmark_<version>_<arch>.deb; `make install` installs under PREFIX (and DESTDIR),
# stripped; `make package-check` builds the package and checks it, and fails on any lintian error or
# warning.
PREFIX ?= /usr/local

.PHONY: deb install package-check

deb:
	$(MAKE) build PRESET=release
	cd build/release && cpack -G DEB

install:
	$(MAKE) build PRESET=release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)" --strip

package-check: deb
	ctest --preset release -L package
	lintian --fail-on error,warning build/release/quillmark_*.deb
