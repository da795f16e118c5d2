# shellcheck shell=bash
# A guest to run the program under the kernels users run, with their own
# filesystem drivers: a Debian kernel package, fetched with apt and kept in
# a cache, booted under qemu with an initramfs of busybox, the modules the
# filesystem needs, the program and its libraries, and tests/guest-init. One
# disk image on the host holds the filesystem, so that what the guest wrote
# outlives a power cut and the next boot can look at it.

# Where fetched kernels are kept between runs.
guest_cache=${RENUMBER_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/renumber-guest}

# The processor the guests have, as Debian names it: the host's, unless a
# suite for another sets it. The program under test must be built for it.
host_arch=$(dpkg --print-architecture)
guest_arch=$host_arch

# The machine qemu emulates for each processor, and its serial console: for
# arm64 the virtual board, with a processor Debian's arm64 kernel runs on.
declare -gA guest_machine=([amd64]="qemu-system-x86_64"
                           [arm64]="qemu-system-aarch64 -M virt -cpu cortex-a57")
declare -gA guest_console=([amd64]=ttyS0 [arm64]=ttyAMA0)

# guest_foreign: true when the guest's processor is not the host's: the
# guest then brings its own programs (guest_userland), and makes no write
# log.
guest_foreign() {
    [ "$guest_arch" != "$host_arch" ]
}

# The kernels the suites boot, and the filesystems each has a driver for:
# 6.1 is built without ntfs3.
# shellcheck disable=SC2034 # for the suites that load this file
{
    linux_6_1='^linux-image-6\.1\.0-[0-9]+-amd64$'
    linux_6_1_arm64='^linux-image-6\.1\.0-[0-9]+-arm64$'
    linux_6_12='^linux-image-6\.12\.[0-9]+\+deb12-amd64$'
    filesystems_6_1=(ext4 xfs btrfs f2fs vfat exfat)
    filesystems_6_12=(ext4 xfs btrfs f2fs vfat exfat ntfs3)
    fuse_6_1=(fusefat exfat-fuse ntfs-3g)
    # The shares that a guest serves itself, named for the filesystem of the
    # server's disk: on ext4 for the collisions and 6.12's power cuts, on
    # each for 6.1's.
    shares=(nfs-ext4 smb-ext4)
    shares_cut=(nfs-ext4 nfs-xfs nfs-btrfs smb-ext4 smb-xfs smb-btrfs)
    # A folder of the host's own ext4, shared through qemu's virtfs (9p), in
    # each of the cache modes of the 9p client that keep no stale names.
    virtfs=(9p-mmap 9p-none)
    # The shares of the collisions: on NFS and 9p a build without the
    # atomic rename takes the hard link that every build takes there, so it
    # has only SMB's to try.
    shares_collide=("${shares[@]}" "${virtfs[@]}")
    [ "${RENUMBER_ATOMIC_RENAME:-1}" = 1 ] || shares_collide=(smb-ext4)
}

# guest_unjournaled FS: "yes" where FS has no journal, or a driver that does
# not keep one as Windows does (vfat, exFAT, ntfs3), so that a cut in the
# middle of a run may lose what the filesystem had half written; else "no".
guest_unjournaled() {
    case $1 in
    vfat | exfat | ntfs3) echo yes ;;
    *) echo no ;;
    esac
}

# guest_uncommitted FS: "yes" where the server of the share FS, or its FUSE
# daemon, answers before its disk holds what it was asked to do, and no
# flush of the folder or of a file changes that: Linux's NFS server on
# btrfs, whose sync export commits no link, unlink or rename there, and
# fusefat, which leaves every write in the cache of its device; else "no".
guest_uncommitted() {
    case $1 in
    nfs-btrfs | fusefat) echo yes ;;
    *) echo no ;;
    esac
}

# in_guests PATTERN STEP FS...: on each FS, side by side, in guests of the
# newest kernel matching PATTERN, the function STEP, given the kernel and
# FS, with what it prints in BATS_TEST_TMPDIR/FS.said; kernel is then the
# kernel's folder, and for another processor than the host's userland the
# guest's own programs. False where a step failed (guest_steps).
in_guests() {
    local pattern=$1 step=$2 fs
    shift 2
    guest_kernel "$pattern"
    # shellcheck disable=SC2310 # a question, answered by its status
    if guest_foreign; then guest_userland; fi
    for fs in "$@"; do
        guest_needs_fs "$fs"
    done
    # As many guests at a time as there are idle processors: more would
    # only slow each of them down, and the rest of the machine with them.
    guest_steps "$step" "$(guest_idle)" "$@"
}

# in_shared_guests PATTERN STEP FS...: as in_guests, but the FS shared out
# among as few guests as keep the idle processors busy, each FS in turn to
# the next: STEP is given the kernel and one guest's FS. Of what it prints,
# a line "FS: TEXT" adds TEXT to BATS_TEST_TMPDIR/FS.said, and any other
# line is added to that of each FS of the guest.
in_shared_guests() {
    local pattern=$1 step=$2 guests at
    shift 2
    guest_kernel "$pattern"
    guests=$(guest_idle)
    [ "$guests" -le $# ] || guests=$#
    local -a shares groups=()
    for ((at = 0; at < $#; at++)); do
        shares[at % guests]+="${*:at + 1:1} "
    done
    for ((at = 0; at < guests; at++)); do
        groups+=("shared-$at=${shares[at]}")
    done
    guest_steps "$step" "$guests" "${groups[@]}"
    for ((at = 0; at < guests; at++)); do
        awk -v names="${shares[at]}" -v to="$BATS_TEST_TMPDIR/" '
            BEGIN { n = split(names, fs, " ") }
            {
                for (i = 1; i <= n; i++)
                    if (index($0, fs[i] ": ") == 1) {
                        print substr($0, length(fs[i]) + 3) >>(to fs[i] ".said")
                        next
                    }
                for (i = 1; i <= n; i++)
                    print >>(to fs[i] ".said")
            }' "$BATS_TEST_TMPDIR/shared-$at.said" || return
    done
}

# guest_steps STEP SLOTS NAME[=WORDS]...: the function STEP, given the
# kernel and the words WORDS (else NAME), once for each NAME, at most SLOTS
# at a time, with what it prints in BATS_TEST_TMPDIR/NAME.said. A step whose
# guest deadlocked (guest_qemu says so) runs once more from the start, and
# the log says so. False, with what the step printed, where a step failed,
# or deadlocked a second time: a step that fails before its cut, say, leaves
# nothing to check that could fail.
guest_steps() {
    local step=$1 slots=$2 item name pid status failed=0 said
    shift 2
    local -a queue=("$@")
    local -A words=() running=() tries=()
    for item in "$@"; do
        words[${item%%=*}]=${item#*=}
    done
    while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
        if [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$slots" ]; then
            name=${queue[0]%%=*}
            queue=("${queue[@]:1}")
            tries[$name]=$((${tries[$name]:-0} + 1))
            # shellcheck disable=SC2086 # a list of plain names
            "$step" "$kernel" ${words[$name]} >"$BATS_TEST_TMPDIR/$name.said" 2>&1 &
            running[$!]=$name
            continue
        fi
        status=0
        wait -n -p pid || status=$?
        name=${running[$pid]}
        unset "running[$pid]"
        [ "$status" -ne 0 ] || continue
        said=$BATS_TEST_TMPDIR/$name.said
        if [ "${tries[$name]}" -eq 1 ] && grep -q '^guest deadlocked: ' "$said"; then
            echo "# $(basename "$kernel"), $name: $(grep -m 1 '^guest deadlocked: ' "$said"); run once more from the start" >&3
            mv "$said" "$said.deadlocked"
            queue+=("$name")
            continue
        fi
        echo "$name: the step $step failed, status $status$([ "${tries[$name]}" -eq 1 ] || echo ", its second time"); it printed:"
        cat "$said"
        failed=1
    done
    return "$failed"
}

# guest_idle: how many of the processors this process may run on were
# idle over the last second, counted whole; at least one.
guest_idle() {
    local before after
    before=$(grep '^cpu[0-9]' /proc/stat) && sleep 1 && after=$(grep '^cpu[0-9]' /proc/stat) || return
    printf '%s\n--\n%s\n' "$before" "$after" |
        awk -v allowed="$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)" '
        BEGIN {
            n = split(allowed, ranges, ",")
            for (i = 1; i <= n; i++) {
                if (split(ranges[i], ends, "-") == 1) ends[2] = ends[1]
                for (c = ends[1]; c <= ends[2]; c++) mine["cpu" c] = 1
            }
        }
        $0 == "--" { second = 1; next }
        !($1 in mine) { next }
        {
            # user nice system idle iowait irq softirq steal: all the time.
            total = 0
            for (f = 2; f <= 9; f++) total += $f
            idle = $5 + $6
            if (!second) { total0[$1] = total; idle0[$1] = idle; next }
            if (total > total0[$1]) sum += (idle - idle0[$1]) / (total - total0[$1])
        }
        END { n = int(sum + 0.5); print (n > 0 ? n : 1) }'
}

# guest_needs: what building and booting a guest takes, or the case cannot
# run.
guest_needs() {
    local command commands=(cpio xz zstd depmod modprobe apt-get "${guest_machine[$guest_arch]%% *}")
    # shellcheck disable=SC2310 # a question, answered by its status
    guest_foreign || commands+=(busybox)
    for command in "${commands[@]}"; do
        needs "$command"
    done
    # shellcheck disable=SC2310 # a question, answered by its status
    if ! guest_foreign && ldd "$(command -v busybox)" >/dev/null 2>&1; then
        cannot_run "needs a static busybox (Debian: busybox-static)"
    fi
}

# guest_sources: the apt sources of the suites' own lists: Debian 12's main
# and updates suites, and its security suite, where the 6.12 kernels are,
# from the Debian archive that the host's apt already fetches from (its
# security archive beside it, as Debian names it, where the host's sources
# name none), whatever else those sources name.
guest_sources() {
    local targets archive security
    # shellcheck disable=SC2016 # apt's own fields
    targets=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
        sort -u) || return
    archive=$(awk '$3 == "main" && $1 !~ /-security\/$/ { print $1; exit }' <<<"$targets")
    security=$(awk '$2 ~ /-security$/ && $3 == "main" { print $1; exit }' <<<"$targets")
    [ -n "$archive" ] || { echo "apt's sources name no archive with a main component" >&2 && return 1; }
    [ -n "$security" ] || security=${archive%/}-security/
    printf '%s\n' "deb $archive bookworm main" "deb $archive bookworm-updates main" \
        "deb $security bookworm-security main"
}

# guest_apt COMMAND ARG...: apt-get or apt-cache, as COMMAND says, for the
# guest's processor, with apt lists and sources of the suite's own
# (guest_sources), made anew each hour, so that the host's sources, dpkg
# architectures and apt's lists stay as they are, and a host whose sources
# lack Debian 12's security suite still finds its kernels.
guest_apt() {
    local command=$1 state=$guest_cache/apt-$guest_arch options sources
    shift
    options=(-o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
             -o "Dir::State::Status=$state/status" -o "Dir::Etc::SourceList=$state/sources.list"
             -o "Dir::Etc::SourceParts=$state/sources.list.d" -o "APT::Architecture=$guest_arch"
             -o "APT::Architectures=$guest_arch")
    if [ -z "$(find "$state/updated" -mmin -60 2>/dev/null)" ]; then
        # shellcheck disable=SC2310 # its status is whether apt's sources could be read
        sources=$(guest_sources) || cannot_run "cannot read apt's sources"
        mkdir -p "$state"/{lists,cache}/partial "$state/sources.list.d" && touch "$state/status" &&
            printf '%s\n' "$sources" >"$state/sources.list" || return
        apt-get "${options[@]}" update -q >/dev/null 2>&1 ||
            cannot_run "cannot fetch apt's lists for $guest_arch"
        touch "$state/updated"
    fi
    "$command" "${options[@]}" "$@"
}

# guest_cached FUNCTION ARG...: FUNCTION, which fetches into the cache, run
# while no other run does: two suites at once on a fresh machine would
# fetch into one folder, remove each other's, and apt takes the lock of its
# lists for one of them alone.
guest_cached() {
    local lock status=0
    mkdir -p "$guest_cache" && exec {lock}>>"$guest_cache/lock" && flock "$lock" || return
    "$@" || status=$?
    exec {lock}>&-
    return "$status"
}

# guest_unpacked NAME PACKAGE...: the packages, for the guest's processor,
# unpacked together in the cache under NAME; unpacked is then the tree they
# are in. They are fetched again when apt has newer ones.
guest_unpacked() {
    guest_cached guest_fetch_unpacked "$@"
}

guest_fetch_unpacked() {
    local name=$1-$guest_arch versions root deb
    shift
    versions=$(guest_apt apt-cache policy "$@" | awk '/Candidate:/ { print $2 }' | md5sum | cut -c1-12)
    root=$guest_cache/$name-$versions
    if [ ! -e "$root/ready" ]; then
        rm -rf "$guest_cache/$name"-* && mkdir -p "$root/deb" || return
        # shellcheck disable=SC2310 # guest_apt's status is apt-get's
        (cd "$root/deb" && guest_apt apt-get download -q "$@" >/dev/null 2>&1) ||
            cannot_run "cannot fetch $* for $guest_arch"
        for deb in "$root"/deb/*.deb; do dpkg-deb -x "$deb" "$root/tree" || return; done
        rm -r "$root/deb" && touch "$root/ready" || return
    fi
    unpacked=$root/tree
}

# The guest's own busybox, strace, bash and find, and the libraries they
# need, for a processor other than the host's.
guest_userland_packages=(busybox-static strace bash findutils libc6 libgcc-s1 libtinfo6
                         libselinux1 libpcre2-8-0)

# guest_userland: those packages unpacked; userland is then their tree.
guest_userland() {
    guest_unpacked userland "${guest_userland_packages[@]}"
    userland=$unpacked
}

# guest_kernel PATTERN: the newest Debian kernel package whose name matches
# the extended regular expression PATTERN, unpacked in the cache with its
# module index made; kernel is then the folder it is in. Versions come and
# go in the archive, so the name is looked up each time, and a package
# already in the cache is not fetched again.
guest_kernel() {
    guest_cached guest_fetch_kernel "$@"
}

guest_fetch_kernel() {
    local package deb root version old
    kernel=
    package=$(guest_apt apt-cache search --names-only "$1" | cut -d' ' -f1 | sort -V | tail -n 1)
    [ -n "$package" ] ||
        cannot_run "no package in the lists of $guest_cache/apt-$guest_arch matches $1"
    root=$guest_cache/$package
    if [ ! -e "$root/ready" ]; then
        rm -rf "$root" && mkdir -p "$root/deb" || return
        # shellcheck disable=SC2310 # guest_apt's status is apt-get's
        (cd "$root/deb" && guest_apt apt-get download -q "$package" >/dev/null 2>&1) ||
            cannot_run "cannot fetch $package"
        deb=$(echo "$root"/deb/*.deb)
        dpkg-deb -x "$deb" "$root/tree" && rm "$deb" || return
        version=$(basename "$(echo "$root"/tree/lib/modules/*)")
        depmod -b "$root/tree" "$version" || return
        touch "$root/ready"
    fi
    if [ "$guest_arch" = amd64 ] && [ ! -e "$root/vmlinux" ]; then
        guest_vmlinux "$(echo "$root"/tree/boot/vmlinuz-*)" "$root/vmlinux.new"
        mv "$root/vmlinux.new" "$root/vmlinux" || return
    fi
    # Older versions of the same kernel are no longer wanted.
    for old in "$guest_cache"/*; do
        if [ "$old" != "$root" ] && [[ $(basename "$old") =~ $1 ]]; then rm -rf "$old"; fi
    done
    kernel=$root
}

# guest_vmlinux BZIMAGE OUT: the kernel inside the x86 boot image BZIMAGE,
# uncompressed, to OUT. Emulated, the kernel's own decompression takes 3 s
# of a 7 s boot of 6.1 (xz), 1 s of 6.12's (zstd); qemu boots the
# uncompressed kernel at its PVH entry, which Debian's kernels have. The
# boot protocol's header says where the compressed kernel is: after the
# setup sectors (0x1f1, 4 when 0), at the payload offset (0x248), for the
# payload length (0x24c), whose last 4 bytes are the uncompressed size.
guest_vmlinux() {
    local setup offset length magic
    setup=$(od -An -tu1 -j $((0x1f1)) -N 1 "$1") && offset=$(od -An -tu4 -j $((0x248)) -N 4 "$1") &&
        length=$(od -An -tu4 -j $((0x24c)) -N 4 "$1") || return
    [ "$setup" -ne 0 ] || setup=4
    offset=$(((setup + 1) * 512 + offset))
    magic=$(od -An -tx1 -j "$offset" -N 4 "$1" | tr -d ' ')
    case $magic in
    fd377a58) tail -c +$((offset + 1)) "$1" | head -c $((length - 4)) | xz -dc >"$2" ;;
    28b52ffd) tail -c +$((offset + 1)) "$1" | head -c $((length - 4)) | zstd -dcq >"$2" ;;
    *) echo "$1: a kernel compressed as neither xz nor zstd (magic $magic)" >&2 && return 1 ;;
    esac
    [ "$(od -An -c -N 4 "$2" | tr -d ' ')" = '177ELF' ] ||
        { echo "$1: what its payload gave is no ELF kernel" >&2 && return 1; }
}

# The servers of the shares a guest serves to itself over its loopback, and
# the libraries they need beyond what every Debian system has: Debian 12's
# NFS server and client, and its Samba, whose client is the kernel's own.
# Their packages are unpacked into the guest alone, never installed, so
# that no server ever runs on the host.
# shellcheck disable=SC2034 # named by guest_server
{
    guest_nfs_packages=(nfs-kernel-server nfs-common libtirpc3 libtirpc-common libnsl2 libwrap0
                        libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libkeyutils1
                        libcom-err2)
    guest_smb_packages=(samba samba-libs libwbclient0 libldb2 liblmdb0 libpopt0 libtalloc2 libtdb1
                        libtevent0 libgnutls30 libjansson4 libicu72 libcap2 libbsd0 libmd0
                        libarchive13 libacl1 libldap-2.5-0 libsasl2-2 libgssapi-krb5-2 libkrb5-3
                        libk5crypto3 libkrb5support0 libkeyutils1 libcom-err2 libtirpc3
                        libtirpc-common libcups2 libavahi-client3 libavahi-common3
                        libavahi-common-data libdbus-1-3 libsystemd0 libnettle8 libhogweed6
                        libgmp10 libidn2-0 libunistring2 libtasn1-6 libp11-kit0 libffi8 liblzma5
                        libzstd1 liblz4-1 libbz2-1.0 libxml2 libgcrypt20 libgpg-error0 libcap-ng0
                        libnsl2 libpam0g libaudit1 libstdc++6 libgcc-s1)
}

# guest_server SHARE: the packages of the server and client of SHARE, nfs or
# smb, unpacked as guest_unpacked does.
guest_server() {
    local -n packages=guest_$1_packages
    guest_unpacked "$1" "${packages[@]}"
}

# guest_initrd KERNEL OUT FS...: an initramfs for the kernel in the folder
# KERNEL, able to mount each FS (of which one at most a share), with the
# program under test, written to OUT; for another processor than the
# host's, with the programs of userland.
guest_initrd() {
    local tree=$1/tree out=$2 version root=${2%.gz}.tree fs module lib unpacked="" wanted=""
    shift 2
    version=$(basename "$(echo "$tree"/lib/modules/*)")
    rm -rf "$root" && mkdir -p "$root"/{bin,modules,proc,sys,dev,tmp,usr/bin} || return
    cp "$BATS_TEST_DIRNAME/guest-init" "$root/init"
    cp "$BATS_TEST_DIRNAME"/{make-pairs,check-folder,traced,each-call.sh} "$root/bin/"
    cp "$RENUMBER" "$root/bin/renumber"
    # busybox, strace, and what check-folder needs that busybox lacks (bash
    # and GNU find): the guest's own packages and their libraries, for
    # another processor than the host's.
    # shellcheck disable=SC2310 # a question, answered by its status
    if guest_foreign; then
        cp "$userland/bin/busybox" "$userland/usr/bin/strace" "$root/bin/"
        cp "$userland/bin/bash" "$userland/usr/bin/find" "$root/usr/bin/"
        (cd "$userland" && find lib usr/lib -name '*.so*' ! -path '*/gconv/*' |
            cpio -pdm --quiet "$root") || return
    else
        # The host's, and a FUSE driver where an FS is one. Then the
        # libraries they were linked with, where they were.
        cp "$(command -v busybox)" "$(command -v strace)" "$root/bin/"
        cp "$(command -v bash)" "$(command -v find)" "$root/usr/bin/"
        for fs in "$@"; do
            case $fs in
            fusefat) cp "$(command -v fusefat)" "$root/usr/bin/" ;;
            exfat-fuse) cp "$(command -v mount.exfat-fuse)" "$root/usr/bin/" ;;
            ntfs-3g) cp "$(command -v ntfs-3g)" "$root/usr/bin/" ;;
            nfs-*)
                guest_server nfs
                cp "$unpacked"/usr/sbin/{rpc.nfsd,rpc.mountd,exportfs} "$unpacked/sbin/mount.nfs" "$root/usr/bin/"
                mkdir -p "$root/etc" && cp "$unpacked/etc/netconfig" "$root/etc/"
                ;;
            smb-*)
                guest_server smb
                cp "$unpacked/usr/sbin/smbd" "$root/usr/bin/"
                ;;
            esac
        done
        # A library of the unpacked packages goes where it would be
        # installed; Samba finds its own through its run path.
        local libs=$unpacked/lib/x86_64-linux-gnu:$unpacked/usr/lib/x86_64-linux-gnu
        for lib in $(LD_LIBRARY_PATH=${unpacked:+$libs:$unpacked/usr/lib/x86_64-linux-gnu/samba} \
            ldd "$RENUMBER" "$root"/bin/strace "$root"/usr/bin/* 2>/dev/null |
            awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\/.*[^:]$/ { print $1 }' | sort -u); do
            local place=${lib#"${unpacked:-/nowhere}"}
            mkdir -p "$root$(dirname "$place")" && cp -L "$lib" "$root$place"
        done
    fi
    # The disk, the filesystem and the character
    # sets it reads names in, in the order modprobe would load them,
    # unpacked: busybox's insmod reads no compressed module.
    local -A modules=([vfat]="vfat nls_cp437 nls_ascii nls_utf8" [exfat]="exfat nls_utf8"
                      [ntfs3]="ntfs3 nls_utf8" [fusefat]=fuse [exfat-fuse]=fuse [ntfs-3g]=fuse
                      [nfs]="nfsd nfsv4" [smb]="cifs sha512_generic cmac ctr ccm gcm ghash-generic"
                      [9p]="9p 9pnet_virtio")
    for fs in "$@"; do
        case $fs in
        nfs-* | smb-*) wanted+=" ${modules[${fs%%-*}]} $(guest_format "$fs")" ;;
        9p-*) wanted+=" ${modules[9p]}" ;;
        *) wanted+=" ${modules[$fs]:-$fs}" ;;
        esac
    done
    for module in virtio_pci virtio_blk $wanted; do
        modprobe -d "$tree" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r module; do
        case $module in
        *.xz) xz -dc "$module" >"$root/modules/$(basename "$module" .xz)" ;;
        *) cp "$module" "$root/modules/" ;;
        esac
        basename "${module%.xz}" >>"$root/modules/order"
    done
    [ -s "$root/modules/order" ] || { echo "no module found for $*"; return 1; }
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
}

# guest_format FS: what is on the disk for FS, a kernel filesystem, a FUSE
# driver or a share (nfs-DISK, smb-DISK, served from DISK; 9p-CACHE, served
# by qemu from the host's ext4): the name of the kernel filesystem of that
# format.
guest_format() {
    local -A format=([fusefat]=vfat [exfat-fuse]=exfat [ntfs-3g]=ntfs3)
    case $1 in
    nfs-* | smb-*) echo "${1#*-}" ;;
    9p-*) echo ext4 ;;
    *) echo "${format[$1]:-$1}" ;;
    esac
}

# guest_needs_fs FS: what the host needs to make FS, and to mount it through
# FUSE in the guest where FS is a FUSE driver; for a share, its server,
# fetched here once rather than by each of the guests that run side by side.
guest_needs_fs() {
    local -A mkfs=([ntfs3]=mkfs.ntfs)
    local format
    format=$(guest_format "$1")
    needs "${mkfs[$format]:-mkfs.$format}"
    case $1 in
    fusefat) needs fusefat ;;
    exfat-fuse) needs mount.exfat-fuse ;;
    ntfs-3g) needs ntfs-3g ;;
    nfs-* | smb-*) guest_server "${1%%-*}" ;;
    9p-*) [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount the folder qemu serves" ;;
    esac
}

# guest_disk FS FILE: a fresh FS in the image FILE. For 9p the image is the
# host's, mounted on the folder FILE.d that qemu serves; its journal is
# written every minute, so that within a run only a flush that reaches the
# host writes a rename there.
guest_disk() {
    local format
    format=$(guest_format "$1")
    if [[ $1 == 9p-* ]]; then
        guest_undisk "$1" "$2"
        mkdir "$2.d"
    fi
    rm -f "$2" && truncate -s 300M "$2" || return
    case $format in
    vfat) mkfs.vfat "$2" >/dev/null ;;
    exfat) mkfs.exfat "$2" >/dev/null ;;
    # mkntfs warns that an image file is no disk Windows could boot from.
    ntfs3) mkfs.ntfs -q -F -f "$2" >/dev/null 2>&1 ;;
    ext4) mkfs.ext4 -q -F "$2" ;;
    *) "mkfs.$format" -q "$2" >/dev/null ;;
    esac
    if [[ $1 == 9p-* ]]; then
        mount -o loop,commit=60 "$2" "$2.d"
    fi
}

# guest_undisk FS FILE: the image FILE gone, and for 9p its mount first.
guest_undisk() {
    if [[ $1 == 9p-* ]] && [ -d "$2.d" ]; then
        # shellcheck disable=SC2310 # unmount_image checks each of its steps
        if mountpoint -q "$2.d"; then unmount_image "$2.d" || return; fi
        rmdir "$2.d" || return
    fi
    rm -f "$2"
}

# guest_teardown: for teardown: the folders qemu served left unmounted,
# pass or fail.
guest_teardown() {
    local folder
    for folder in "$BATS_TEST_TMPDIR"/*.d; do
        if mountpoint -q "$folder"; then unmount_image "$folder"; fi
    done
}

# guest_cut_host FS FILE: for 9p, the power cut of the host's disk behind
# the folder, made once the guest is off: whatever its filesystem had not
# written is lost. Then it is mounted again for the next boot, as the cut
# left the disk.
guest_cut_host() {
    [[ $1 == 9p-* ]] || return 0
    xfs_io -x -c shutdown "$2.d" && remount_cut "$2" "$2.d"
}

# A guest is stopped when its console has said nothing for this long, or
# once it has run for this long in all: a slow machine, busy with other
# work, only makes it slower, and a guest says it is alive every 30 s of
# its own clock. The whole limit is below ctest's for a suite, so that a
# guest that runs too long is stopped, and said to be, before its suite is.
guest_silence=${RENUMBER_GUEST_SILENCE:-300}
guest_limit=${RENUMBER_GUEST_LIMIT:-1500}

# guest_qemu KERNEL INITRD DISKS ARG...: the guest, booted with the
# arguments on the kernel's command line, its console on standard output;
# DISKS is one image or several joined by commas, /dev/vda first. A guest
# stopped by a limit says which on standard error, and fails. So does one
# that deadlocked: its kernel found a task blocked for good, or one of its
# steps ran past its own limit (tests/guest-init); it says so in a line
# "guest deadlocked: ", then the kernel's words. With guest_log set, qemu
# logs each write of the first disk, and each flush, into that file, in the
# format of the kernel's dm-log-writes (its blklogwrites driver), which
# tests/log-replay reads. Neither the image nor the log is flushed to the
# host's disk: the log itself says what the guest's drive would keep.
guest_qemu() {
    local kernel=$1 initrd=$2 disk disks drives=() at
    IFS=, read -ra disks <<<"$3"
    for at in "${!disks[@]}"; do
        disk=${disks[$at]}
        # A disk served by qemu as a folder (9p) is the folder beside it,
        # tagged by its place among the disks.
        if [ -d "$disk.d" ]; then
            drives+=(-virtfs "local,path=$disk.d,mount_tag=data$at,security_model=passthrough,id=data$at")
        elif [ "$at" -eq 0 ] && [ -n "${guest_log:-}" ]; then
            local logged="driver=blklogwrites,node-name=logged,log-sector-size=512"
            logged+=",file.driver=file,file.filename=$disk,file.cache.no-flush=on"
            logged+=",log.driver=file,log.filename=$guest_log,log.cache.no-flush=on"
            drives+=(-blockdev "$logged" -device "virtio-blk-pci,drive=logged")
        else
            drives+=(-drive "file=$disk,format=raw,if=virtio")
        fi
    done
    shift 3
    local machine console console_fd qemu line began=$SECONDS stopped="" image=$kernel/vmlinux
    local deadlock=()
    read -ra machine <<<"${guest_machine[$guest_arch]}"
    # arm64's kernel is booted as Debian ships it: qemu uncompresses it.
    [ -e "$image" ] || image=$(echo "$kernel"/tree/boot/vmlinuz-*)
    console=$(mktemp -u "$BATS_TEST_TMPDIR/console.XXXXXX")
    mkfifo "$console" || return
    # The guest runs nothing but the test, so the kernel's defences against
    # one program spying on another are off: emulated, they cost a tenth of
    # each boot, and more of each call.
    "${machine[@]}" -accel tcg -m 1024 -smp 1 -nographic -no-reboot \
        -kernel "$image" -initrd "$initrd" "${drives[@]}" \
        -append "console=${guest_console[$guest_arch]} quiet panic=-1 mitigations=off $*" \
        </dev/null >"$console" 2>&1 &
    qemu=$!
    exec {console_fd}<"$console"
    rm "$console"
    while :; do
        if IFS= read -r -t "$guest_silence" line <&"$console_fd"; then
            printf '%s\n' "$line"
            # The kernel's words from the first sign on, as many as say
            # which task and where.
            case $line in
            *"blocked for more than "* | *"guest: fault: "*" ran past its limit of "*)
                [ ${#deadlock[@]} -gt 0 ] || deadlock+=("${line%$'\r'}") ;;
            *) [ ${#deadlock[@]} -eq 0 ] || [ ${#deadlock[@]} -ge 40 ] || deadlock+=("${line%$'\r'}") ;;
            esac
            [ $((SECONDS - began)) -le "$guest_limit" ] ||
                { stopped="it ran past its limit of $guest_limit s" && break; }
        elif [ $? -gt 128 ]; then
            stopped="it said nothing for $guest_silence s"
            break
        else
            # The console closed; a last line may lack its newline.
            [ -z "$line" ] || printf '%s\n' "$line"
            break
        fi
    done
    exec {console_fd}<&-
    if [ ${#deadlock[@]} -gt 0 ]; then
        echo "guest deadlocked: ${deadlock[0]}" >&2
        printf '  %s\n' "${deadlock[@]:1}" >&2
        [ -n "$stopped" ] || { wait "$qemu"; return 1; }
    fi
    if [ -n "$stopped" ]; then
        echo "guest stopped by the host: $stopped (RENUMBER_GUEST_SILENCE, RENUMBER_GUEST_LIMIT)" >&2
        kill -KILL "$qemu"
        # bash's own line on the killed job would say it again.
        wait "$qemu" 2>/dev/null
        return 1
    fi
    wait "$qemu"
}

# guest_boot KERNEL INITRD DISK ARG...: boots the guest and prints what it
# said for the host; fails as guest_qemu does.
guest_boot() {
    guest_qemu "$@" | guest_said
    return "${PIPESTATUS[0]}"
}

# guest_verdict FS VERDICTS: the lines of VERDICTS but the last, for the
# log; false, after what the guest said on FS, unless the last is "held".
guest_verdict() {
    sed '$d' <<<"$2" >&3
    [ "$(tail -n 1 <<<"$2")" = held ] && return
    echo "$1:"
    cat "$BATS_TEST_TMPDIR/$1.said"
    return 1
}

# guest_said: what the guest said for the host, from its console on
# standard input.
guest_said() {
    tr -d '\r' | sed -n 's/^.*guest: //p'
}
