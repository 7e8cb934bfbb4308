# libairphone in its host process; the adapter connects to the reserved socket.
start_program airhost "$PHONE_BUILD/bin/airhost"
reach airphone "$here/platform/airhost/adapter-client $root/dev/socket/vowifi_server_adapter_local '{\"groupId\":\"mtcSysGrp\",\"eventId\":1,\"args\":{\"arg1\":\"310\",\"arg2\":\"260\"}}'   # the IMS stack's calls: $root/data/misc/ims/journal.log"
