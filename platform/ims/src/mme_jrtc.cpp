// libmme_jrtc: the IMS stack's media engine, which liblemon needs.
extern "C" int ims_mme_jrtc_engine() { return 1; }
