# Shared helpers of the end-to-end scripts.
agent_pid=""

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the agent in the foreground and returns its exit code.
run_agent() {
  local os=$1 agent=$2
  shift 2
  if [[ $os == windows ]]; then
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run" "$agent" "$@" </dev/null >/dev/null 2>&1
  else
    "$agent" "$@" </dev/null >/dev/null 2>&1
  fi
}

# Starts the agent in the background; agent_pid is the agent's own process.
# The agent's port must be free: an answer from another agent would pass for ours.
start_agent() {
  local os=$1 agent=$2
  if curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello; then
    fail "something already answers on 127.0.0.1:17890"
  fi
  shift 2
  if [[ $os == windows ]]; then
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run" "$agent" "$@" </dev/null >/dev/null 2>&1 &
  else
    "$agent" "$@" </dev/null >/dev/null 2>&1 &
  fi
  agent_pid=$!
}

stop_agent() {
  if [[ -n $agent_pid ]]; then
    kill "$agent_pid" 2>/dev/null
    wait "$agent_pid" 2>/dev/null
    agent_pid=""
  fi
}

# Waits up to 60 s for /v1/hello to answer.
wait_hello() {
  for _ in $(seq 1 120); do
    curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && return 0
    sleep 0.5
  done
  return 1
}

# Ends every agent process that this test may have started.
stop_all_agents() {
  stop_agent
  # Only the agent's own processes, not scripts that name it.
  pkill -KILL -f '^([^ ]*[/\\])?quorvane-agent(\.exe)?( |$)' 2>/dev/null
  sleep 0.5
}

# The Linux path of LOCALAPPDATA inside the wine prefix.
wine_local_appdata() {
  echo "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
}

# A TCP port on the loopback interface that is free right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The agent key must never reach the log.
check_log_has_no_key() {
  local log=$1 key=$2
  [[ -n $key && -f $log ]] || return 0
  if grep -qF -- "$key" "$log"; then fail "the agent key is in the log"; fi
}

# A work directory with a private cupsd (tests/rig) and the agent's own
# directories in it; everything is stopped and removed when the script exits.
# Sets work and rig, and CUPS_SERVER for the agent and the CUPS tools.
with_rig() {
  work=$(mktemp -d)
  chmod 755 "$work"  # the spooler's filters and backends run as lp
  rig=$work/rig
  trap 'stop_all_agents; cancel -a -x 2>/dev/null; "$(dirname "${BASH_SOURCE[0]}")/../rig/cups-rig.sh" stop "$rig"; rm -rf "$work"' EXIT
  "$(dirname "${BASH_SOURCE[0]}")/../rig/cups-rig.sh" start "$rig" >/dev/null || fail "the CUPS rig did not start"
  source "$rig/env"
  export ProgramData=$work/data LOCALAPPDATA=$work/logs
}

# Where an agent keeps its key and its log, and how its service process is
# found, for an os (windows: inside the wine prefix) and an agent executable.
# Sets keyfile, log and child_pattern.
agent_places() {
  local os=$1 agent=$2
  if [[ $os == windows ]]; then
    keyfile=$WINEPREFIX/drive_c/ProgramData/Quorvane/agent.json
    log=$(wine_local_appdata)/Quorvane/print-agent-log.txt
    child_pattern='quorvane-agent.exe -child'
  else
    keyfile=$ProgramData/Quorvane/agent.json
    log=$LOCALAPPDATA/Quorvane/print-agent-log.txt
    child_pattern="$agent -child"
  fi
}

# The agent key in a key file as the agent writes it.
key_of() {
  sed -n 's/.*"key": "\(.*\)".*/\1/p' "$1"
}
