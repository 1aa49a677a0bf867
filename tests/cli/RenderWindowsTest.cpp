// End-to-end runs of quillmark-render.exe on Windows, started with CreateProcessW and pipes.

#include <gtest/gtest.h>
