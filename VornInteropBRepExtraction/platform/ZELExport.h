// Visibility of the platform types that the library's public header hands to
// its host. Everything else of the platform stays internal to the library.
#pragma once

#if defined(ZEL_STATIC_DEFINE)
#  define ZEL_API
#elif defined(_WIN32)
#  if defined(ZEL_PLATFORM_BUILD)
#    define ZEL_API __declspec(dllexport)
#  else
#    define ZEL_API __declspec(dllimport)
#  endif
#else
#  define ZEL_API __attribute__((visibility("default")))
#endif
