# LUMETRA_SANITIZE: "address" (AddressSanitizer with UndefinedBehaviorSanitizer),
# "thread" (ThreadSanitizer) or "fuzzer" (libFuzzer coverage with ASan and UBSan;
# clang only). Applied to every target, JUCE included, so
# that reports cover the framework's code the program runs.
set(LUMETRA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address, thread or fuzzer")

if(LUMETRA_SANITIZE STREQUAL "address")
    # Recoverable, so that the run-time suppressions apply; UBSAN_OPTIONS makes them fatal.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(LUMETRA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(LUMETRA_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "the fuzzer build needs clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT LUMETRA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "LUMETRA_SANITIZE must be empty, address, thread or fuzzer")
endif()
