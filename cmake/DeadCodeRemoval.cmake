# Every function and object in a section of its own, so that the linker keeps only
# what the program can reach. JUCE's modules bring far more code than the player
# calls, and the pages never run were still read into memory beside those that are:
# without this, the text is twice as large and 2.7 MB more of it is resident while
# playing. Applied to every target, JUCE included.
#
# The sanitizer builds keep their code as it is: they are there to find faults, and
# their instrumentation is the part that must not be dropped.
if(LUMETRA_SANITIZE STREQUAL "")
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
endif()
