# Sourced by scripts that use the runtime folder. They take it as the programs do: the folder
# they choose, made 0700 when missing, else only a real folder of this user's with mode 0700.
# A folder someone else made first (the /dev/shm fallback is a name any user can take) or
# could write may hold their links already.

# runtime_folder: prints the folder the programs choose: DOREDIZ_RUNTIME_FOLDER (from the
# working folder when relative), else $XDG_RUNTIME_DIR/dorediz, else /dev/shm/dorediz-UID.
runtime_folder() {
  local folder=${DOREDIZ_RUNTIME_FOLDER:-}
  if [ -n "$folder" ]; then
    case "$folder" in
      /*) ;;
      *) folder="$PWD/$folder" ;;
    esac
  else
    case "${XDG_RUNTIME_DIR:-}" in
      /*) folder="$XDG_RUNTIME_DIR/dorediz" ;;
      *) folder="/dev/shm/dorediz-$(id -u)" ;;
    esac
  fi
  while [ "${#folder}" -gt 1 ] && [ "${folder%/}" != "$folder" ]; do
    folder=${folder%/}
  done
  printf '%s\n' "$folder"
}

# use_runtime_folder NAME FOLDER: true when FOLDER may be used (made 0700, with its missing
# parents, when missing); else one line "NAME: the runtime folder FOLDER cannot be used: WHY"
# on standard error and false. Nothing is tightened.
use_runtime_folder() {
  local name=$1 folder=$2 why='' owner mode
  if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
    (umask 077 && mkdir -p -- "$folder") 2>/dev/null || true
  fi
  if [ -L "$folder" ]; then
    why="it is a symbolic link"
  elif [ ! -e "$folder" ]; then
    why="it cannot be made"
  elif [ ! -d "$folder" ]; then
    why="it is not a folder"
  else
    owner=$(stat -c %u -- "$folder") mode=$(stat -c %a -- "$folder")
    if [ "$owner" != "$(id -u)" ]; then
      why="it belongs to another user (uid $owner)"
    elif [ "$mode" != 700 ]; then
      why="its mode is $(printf '%04d' "$mode"), not 0700"
    fi
  fi
  if [ -n "$why" ]; then
    echo "$name: the runtime folder $folder cannot be used: $why" >&2
    return 1
  fi
}
