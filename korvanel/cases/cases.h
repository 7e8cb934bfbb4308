// Entry functions of the test cases that are built.
#pragma once

int test_lcd_start();
int test_key_start();
