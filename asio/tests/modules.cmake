# A 32-bit build of the Catrix Z5's driver for the tests' 32-bit host: the
# deliverable's code and file name, in a folder of its own beside the tests.
kz_asio_entry(entry32 KzCatrixz5)
kz_test_module(kzasio_KzCatrixz5_x86 FOR asio WORD_SIZE 32 LAYER asio SOURCES ${entry32}
               LIBS kz_asio EXPORTS ${KZ_ASIO_EXPORTS}
               FILE_NAME KzCatrixz5_x64.dll)
