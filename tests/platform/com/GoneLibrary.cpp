// qmcomgone: a library that qmcomnolibplugin needs and that lies elsewhere.
extern "C" __attribute__((visibility("default"))) int qm_com_gone_function() { return 0; }
