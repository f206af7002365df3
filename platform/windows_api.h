// <windows.h> as the Win32 layer and its test include it: lean, without the
// min and max macros, and without the A/W macros for the calls whose plain
// names are members of System.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// (The C++ library's own headers may have asked for it already.)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef CreateFile
#undef MessageBox
