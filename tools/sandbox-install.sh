# Sourced by tools/main-job.sh: puts a simulated installation of the product
# into the sandbox prefix ($WINEPREFIX), and afterwards shows what is left.
# Each file of tools/sandbox/ covers one kind of trace: it defines its
# functions and adds their names to SANDBOX_INSTALL (called before the run)
# and SANDBOX_SHOW (called after it). They use the shell function `wine` of
# main-job.sh, which keeps Wine's output out of pipes, and $sandbox, $root.

SANDBOX_INSTALL=""
SANDBOX_SHOW=""
for part in "$root"/tools/sandbox/*.sh; do
  [ -e "$part" ] && . "$part"
done

install_product() {
  for step in $SANDBOX_INSTALL; do
    echo "-- $step"
    "$step"
  done
}

show_traces() {
  for step in $SANDBOX_SHOW; do
    echo "-- $step"
    "$step"
  done
}
