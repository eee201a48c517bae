# LUMETRA_SANITIZE: "address" (AddressSanitizer with UndefinedBehaviorSanitizer)
# or "thread" (ThreadSanitizer). Applied to every target, JUCE included, so
# that reports cover the framework's code the program runs.
set(LUMETRA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")

if(LUMETRA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(LUMETRA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT LUMETRA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "LUMETRA_SANITIZE must be empty, address or thread")
endif()
