// libavatar: the IMS stack's video engine, which liblemon needs.
extern "C" int ims_avatar_engine() { return 1; }
