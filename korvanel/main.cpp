/*
 * Process entry point; the result of korvanel_main becomes the exit status.
 */
#include "startup.h"

int main() { return korvanel_main(); }
