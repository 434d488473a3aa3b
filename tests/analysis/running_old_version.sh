# Shell helpers that the memory checks and bench/run.sh share: a scratch
# folder, $scratch, that goes away on exit, and an old version of the
# application that goes on running in a folder, as one still in use would.
scratch=$(mktemp -d)
old_version_pid=
remove_scratch() {
  stop_old_version
  rm -rf "$scratch"
}
trap remove_scratch EXIT

# Starts a copy of `sleep` as FOLDER/Varnica.exe for SECONDS and returns once
# it executes that file: until then it is only a forked shell, and nothing
# yet runs the file.
start_running_old_version() {
  local folder=$1 seconds=$2
  cp "$(command -v sleep)" "$folder/Varnica.exe"
  (cd "$folder" && exec ./Varnica.exe "$seconds") &
  old_version_pid=$!
  until [[ $(readlink "/proc/$old_version_pid/exe" 2>/dev/null) == "$folder/Varnica.exe" ]]; do
    kill -0 "$old_version_pid" 2>/dev/null || { echo "the old version did not start" >&2; return 1; }
    sleep 0.01
  done
}

stop_old_version() {
  [[ -n $old_version_pid ]] || return 0
  kill "$old_version_pid" 2>/dev/null || true
  wait "$old_version_pid" 2>/dev/null || true
  old_version_pid=
}
