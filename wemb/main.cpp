// wemb: the log capture daemon. Takes no arguments and never returns; it ends only by
// exiting with status 0 and is started again by the service manager.
int wemb_main();

int main() { return wemb_main(); }
