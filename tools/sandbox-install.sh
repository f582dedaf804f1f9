# Sourced by tools/main-job.sh: puts a simulated installation of the product
# into the sandbox prefix ($WINEPREFIX), and lists its traces afterwards.
# Uses the shell function `wine` of main-job.sh (output to a file).

install_product() {
  echo "(the simulated installation grows with each stage of the remover)"
}

show_traces() {
  echo "(nothing to show yet)"
}
