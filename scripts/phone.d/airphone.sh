# libairphone in its host process; the adapter connects to the reserved socket.
start_program airhost "$PHONE_BUILD/bin/airhost"
echo "phone: libairphone's adapter socket: $root/dev/socket/vowifi_server_adapter_local"
