# The update daemon with the phone's configuration and factory package set, the phone's trust
# store, and an update server with sample packages (HTTPS with a demo CA when
# PHONE_UPDATE_HTTPS=1).
mkdir -p "$root/system/etc/updater" "$root/system/etc/security/cacerts" "$root/logs"
cp "$here/updater/etc/updater.toml" "$root/system/etc/updater.toml"
rm -rf "$root/system/etc/updater/factory"
cp -r "$here/updater/etc/factory" "$root/system/etc/updater/factory"
# The host's roots stand for the phone's.
cp /etc/ssl/certs/ca-certificates.crt "$root/system/etc/ca-bundle.crt"
cp -L /etc/ssl/certs/*.0 "$root/system/etc/security/cacerts/" 2>/dev/null || true
# The route probe runs "ip" through the phone's PATH.
ip_tool=$(command -v ip || true)
[ -n "$ip_tool" ] && [ ! -e "$root/system/bin/ip" ] && ln -s "$ip_tool" "$root/system/bin/ip"

server_dir="$root/update-server"
mkdir -p "$server_dir/updates"
scheme=http
server_args=()
if [ "${PHONE_UPDATE_HTTPS:-}" = 1 ]; then
    scheme=https
    (cd "$server_dir" &&
        openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=demo-ca -days 30 -keyout ca.key \
            -out ca.crt &&
        openssl req -newkey rsa:2048 -nodes -subj /CN=update-server -keyout server.key \
            -out server.csr &&
        printf 'subjectAltName=IP:127.0.0.1\n' >san.ext &&
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
            -extfile san.ext -out server.crt) >"$root/logs/update-server-ca.log" 2>&1
    cat "$server_dir/ca.crt" >>"$root/system/etc/ca-bundle.crt"
    server_args=(--cert "$server_dir/server.crt" --key "$server_dir/server.key")
fi
"$here/platform/update-server/update-server" "$server_dir/updates" --samples "${server_args[@]}" \
    >"$root/logs/update-server.log" 2>&1 &
pids+=($!)
wait_for "$root/logs/update-server.log" '^listening ' || cat "$root/logs/update-server.log" >&2
port=$(awk '/^listening / {print $2; exit}' "$root/logs/update-server.log")
sed -i "s|^base_url = .*|base_url = \"$scheme://127.0.0.1:$port/updates\"|" \
    "$root/system/etc/updater.toml"
echo "phone: started the update server at $scheme://127.0.0.1:$port/updates" \
     "(files: $server_dir/updates, log: $root/logs/update-server.log)"

rm -f "$root/dev/socket/updater"  # an earlier run's
start_program updater "$PHONE_BUILD/bin/updater" /system/etc/updater.toml
wait_socket "$root/dev/socket/updater"
client="$here/platform/webrt/updater-client $root/dev/socket/updater"
reach updater "$client check && $client update_package '{\"name\":\"root\"}'   # the web runtime's client (accepts every verify_zip; --reject refuses); installed: $root/data/updater/root"
