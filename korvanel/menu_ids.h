// The menu ids of the menu engine (the log name of each is its constant's name).
#pragma once

constexpr int ROOT_MENU = 1;
constexpr int PCBA_TEST_MENU = 11;
constexpr int PHONE_TEST_MENU = 12;
constexpr int SUGGEST_TEST_MENU = 13;
constexpr int PHONE_VERSION_MENU = 14;
constexpr int PCBA_RESULT_MENU = 15;
constexpr int PHONE_RESULT_MENU = 16;
constexpr int SUGGEST_RESULT_MENU = 17;
