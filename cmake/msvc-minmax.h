// Forced include (-include) of the Windows compile lane (scripts/windows-lane.sh).
//
// MSVC's <windows.h> defines min and max as function-like macros unless
// NOMINMAX is defined first; MinGW-w64's <windows.h> defines them only for C.
// A vessel module is built by its users with MSVC against the simulator's
// headers, which include <windows.h>, so `std::min(a, b)` or
// `std::numeric_limits<T>::max()` in a module breaks their build. This header
// gives the MinGW compile the same two macros, so that the lane fails where
// MSVC would.
//
// MSVC's standard library shields its own headers from the macros; libstdc++
// does not. So the standard headers are included here first, before the
// macros exist, and their include guards keep them from being read again.
// A module that starts using a standard header not listed here gets errors
// inside that header: add it to the list.
#pragma once

#if defined(_WIN32) && !defined(NOMINMAX)

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

// As MSVC's <minwindef.h> defines them.
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif

#endif
