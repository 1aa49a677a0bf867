# The two commands a newcomer needs: `make test` and `make run`. Both install what is missing first.
PRESET ?= default
DIR ?= examples
BUILD := build/$(PRESET)

.PHONY: all deps configure build test run asan tsan fuzz bench format format-check clean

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

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf build
