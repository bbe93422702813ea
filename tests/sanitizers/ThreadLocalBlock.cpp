// A library with a thread-local block the size of the plug-in's own (0x68 bytes), reached through
// __tls_get_addr as any library's thread-local storage that was opened with dlopen.
thread_local char block[0x68];

extern "C" __attribute__((visibility("default"))) void* threadLocalBlock()
{
    block[0] = 1;
    return block;
}
