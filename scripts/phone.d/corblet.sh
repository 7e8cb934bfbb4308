# corblet: the NV item daemon on the simulated modem's NV channel (modem type "w"), its
# images in /dev/block/by-name/ (two 256 KB images of zeros when none are there yet).
mkdir -p "$root/dev/block/by-name" "$root/sys/power" "$root/logs" "$root/modem"
for kv in ro.radio.modemtype=w ro.modem.w.nv=/dev/nv_w ro.modem.w.fixnv_size=40000 \
          ro.modem.w.runnv_size=40000 ro.product.partitionpath=/dev/block/by-name/ \
          persist.modem.w.nvp=w_; do
    printf '%s' "${kv#*=}" > "$root/dev/__properties__/${kv%%=*}"
done
touch "$root/sys/power/wake_lock" "$root/sys/power/wake_unlock"
# A copy: magic, length 0x40000, the checksum of zeros (0xFFFF), 101, zero fill, the image.
for copy in fixnv1 fixnv2 runtimenv1 runtimenv2; do
    f="$root/dev/block/by-name/w_$copy"
    [ -e "$f" ] && continue
    { printf 'VN\0\0\0\0\4\0\377\377\0\0e\0\0\0'; head -c $((496 + 0x40000)) /dev/zero; } > "$f"
done
"$PHONE_BUILD/bin/modem" --dir "$root/modem" --channel nv="$root/dev/nv_w,packets" \
    >"$root/logs/modem-nv.log" 2>&1 &
pids+=($!)
wait_for "$root/logs/modem-nv.log" 'modem: ready'
start_program corblet "$PHONE_BUILD/bin/corblet"
wait_for "$root/logs/corblet.log" "channel open"
# One NV packet from the modem (a 4-byte little-endian length, then the packet): a sync of the
# running image with a head and a tail and no body.
reach corblet "printf '<\\0\\0\\0VNMR\\0\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0(\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\2\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\2\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' > $root/modem/nv.tx   # the reply: od -An -tx1 $root/modem/nv.rx; images: $root/dev/block/by-name/"
