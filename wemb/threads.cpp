#include "threads.h"

#include "wemb.h"

// Started in this order while capture is on; each sets its own running flag.
const std::vector<capture_thread> capture_threads = {};
