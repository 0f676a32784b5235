# Sourced by the scripts that print figures: the commit they were measured
# at, so that a figure pasted into a document can name it.
#
#   measured_at <source dir>   prints "commit <describe> (<full hash>)",
#                              with ", dirty" when the work tree has changes
#                              (tracked or untracked, ignored files aside)

measured_at() {
  local src=$1 describe full dirty=""
  if ! describe=$(git -C "$src" describe --always --abbrev=12 2>/dev/null); then
    echo "commit unknown (not a git work tree)"
    return
  fi
  full=$(git -C "$src" rev-parse HEAD)
  [[ -z $(git -C "$src" status --porcelain 2>/dev/null) ]] || dirty=", dirty"
  echo "commit $describe ($full)$dirty"
}

# 1234567 -> "1 234 567", the grouping the documents use.
group_digits() {
  echo "$1" | sed -E ':a; s/([0-9])([0-9]{3})($|[^0-9])/\1 \2\3/; ta'
}
