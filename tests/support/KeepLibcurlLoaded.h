// For the test programs' main(): the plug-in loads libcurl for its update check and unloads it
// with itself (or, linked in, at the program's exit), which is as it should be; but the leak
// checker of Debian 12's sanitizer runtime scans each thread's thread-local blocks at exit,
// including those of libraries unloaded before (libcurl's own dependencies), and then now and then
// crashes after every test has passed. In the AddressSanitizer build libcurl stays loaded.
#pragma once

#include <dlfcn.h>

namespace testsupport
{
inline void keepLibcurlLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NODELETE);
    dlopen("libcurl-gnutls.so.4", RTLD_LAZY | RTLD_NODELETE);
#endif
}
} // namespace testsupport
