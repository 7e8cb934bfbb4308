#include "menu.h"

int main() { return korvanel_main(); }
