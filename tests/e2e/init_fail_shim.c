/* Preloaded by the tests to make the image library's start fail, as it does
 * where no system driver can be installed. */
int _install_allegro_version_check(int system_id, int* errno_ptr, int (*atexit_ptr)(void (*)(void)),
                                   int version);

int _install_allegro_version_check(int system_id, int* errno_ptr, int (*atexit_ptr)(void (*)(void)),
                                   int version) {
    (void)system_id;
    (void)errno_ptr;
    (void)atexit_ptr;
    (void)version;
    return -1;
}
