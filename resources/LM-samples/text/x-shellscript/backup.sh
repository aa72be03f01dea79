#!/bin/sh
# Copies a folder into a dated archive and keeps the newest few.
set -eu

source_dir=${1:?usage: $0 SOURCE_DIR [TARGET_DIR] [KEEP]}
target_dir=${2:-/var/backups/files}
keep=${3:-7}

if [ ! -d "$source_dir" ]; then
    echo "no such folder: $source_dir" >&2
    exit 1
fi

mkdir -p "$target_dir"
stamp=$(date +%Y%m%d-%H%M%S)
archive="$target_dir/backup-$stamp.tar.gz"

echo "archiving $source_dir into $archive"
tar -czf "$archive" -C "$(dirname "$source_dir")" "$(basename "$source_dir")"

count=0
for old in $(ls -1t "$target_dir"/backup-*.tar.gz 2>/dev/null); do
    count=$((count + 1))
    if [ "$count" -gt "$keep" ]; then
        echo "removing $old"
        rm -f -- "$old"
    fi
done

case "$(uname -s)" in
    Linux) free_space=$(df -P "$target_dir" | awk 'NR==2 {print $4}') ;;
    Darwin) free_space=$(df -k "$target_dir" | awk 'NR==2 {print $4}') ;;
    *) free_space=unknown ;;
esac
echo "done; free space: $free_space KiB"

while read -r line; do
    [ -n "$line" ] && echo "note: $line"
done < /dev/null
exit 0
