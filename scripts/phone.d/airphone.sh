# libairphone in its host process; the adapter connects to the reserved socket.
rm -f "$root/dev/socket/vowifi_server_adapter_local"  # an earlier run's
start_program airhost "$PHONE_BUILD/bin/airhost"
wait_socket "$root/dev/socket/vowifi_server_adapter_local"
reach airphone "$here/platform/airhost/adapter-client $root/dev/socket/vowifi_server_adapter_local '{\"groupId\":\"mtcSysGrp\",\"eventId\":1,\"args\":{\"arg1\":\"310\",\"arg2\":\"260\"}}'   # the IMS stack's calls: $root/data/misc/ims/journal.log"
