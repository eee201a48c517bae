/*
 * Supplies the program's entry point, which creates and runs the application object.
 */
#include "LumetraApplication.h"

START_JUCE_APPLICATION (LumetraApplication)
