# The update daemon with the phone's configuration and factory package set.
mkdir -p "$root/system/etc/updater"
cp "$here/updater/etc/updater.toml" "$root/system/etc/updater.toml"
rm -rf "$root/system/etc/updater/factory"
cp -r "$here/updater/etc/factory" "$root/system/etc/updater/factory"
# The route probe runs "ip" through the phone's PATH.
ip_tool=$(command -v ip || true)
[ -n "$ip_tool" ] && [ ! -e "$root/system/bin/ip" ] && ln -s "$ip_tool" "$root/system/bin/ip"
start_program updater "$PHONE_BUILD/bin/updater" /system/etc/updater.toml
echo "phone: updater's client socket: $root/dev/socket/updater (4-byte big-endian length + JSON frames)"
