// A library of the IMS stack that the library only opens by name.
extern "C" int ims_library_present() { return 1; }
