# Sourced by the scripts: a script's usage is the comment at its top, written
# once, and these print it.

# The comment block at the top of the running script, without its "# ".
usage() {
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
}

# Ends the script with status 2, the reason and the usage on standard error.
refuse() {  # reason
  echo "$(basename "$0"): $1" >&2
  usage >&2
  exit 2
}

# --help alone answers with the usage and does nothing else.
answer_help() {  # the script's arguments
  if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    usage
    exit 0
  fi
}
