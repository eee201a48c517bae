# Warnings for our own code only; JUCE's targets stay quiet.
function(lumetra_enable_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual -Wunused)
endfunction()
