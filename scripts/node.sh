# Node.js for the interface's build and tests, sourced by the scripts (bash).
# The lock file's tools (Vite 8, ESLint 10) need Node.js 20.19 or newer on
# the 20 line, 22.13 or newer on the 22 line, or 24 and later; Debian 12's
# own is 18. When the machine's node does not fit, a project-local one is
# brought from the npm registry's node-linux-<arch> package (it carries the
# program) into .cache/node, with an npm of its own, and its bin folder goes
# first on PATH for the build and the tests (CMake looks there first too).

ZV_NODE_NEEDED="20.19 (or 22.13, or 24)"
ZV_NODE_DIR=${ZV_NODE_DIR:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.cache/node"}

# zv_node_fits PROGRAM: whether PROGRAM --version names a version the tools take.
zv_node_fits() {
  local v major minor rest
  v=$("$1" --version 2>/dev/null) || return 1
  v=${v#v}
  major=${v%%.*}
  rest=${v#*.}
  minor=${rest%%.*}
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 13)) || ((major >= 24))
}

# zv_use_node: puts the project-local node first on PATH when there is one.
zv_use_node() {
  if [ -x "$ZV_NODE_DIR/bin/node" ]; then
    case ":$PATH:" in
      *":$ZV_NODE_DIR/bin:"*) ;;
      *) export PATH="$ZV_NODE_DIR/bin:$PATH" ;;
    esac
  fi
}

# zv_bring_node: leaves a node that fits first on PATH, or stops with a
# message naming the version needed. Needs an npm (any) to fetch with.
zv_bring_node() {
  zv_use_node
  if command -v node >/dev/null 2>&1 && zv_node_fits node; then return 0; fi
  local arch pkg
  case "$(uname -m)" in
    x86_64 | amd64) arch=x64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) arch="" ;;
  esac
  if [ -z "$arch" ] || ! command -v npm >/dev/null 2>&1; then
    echo "Node.js $ZV_NODE_NEEDED or newer is needed to build the interface;" \
      "found $(node --version 2>/dev/null || echo none). Install one and run this again." >&2
    return 1
  fi
  pkg=node-linux-$arch
  echo "Node.js $(node --version 2>/dev/null || echo none) is too old for the interface's tools;" \
    "bringing $pkg 22 and npm 10 into $ZV_NODE_DIR"
  rm -rf "$ZV_NODE_DIR"
  mkdir -p "$ZV_NODE_DIR/bin"
  npm install --prefix "$ZV_NODE_DIR" --no-audit --no-fund --no-save --loglevel=error \
    "$pkg@22" "npm@10" >&2 || {
    echo "Could not fetch $pkg from the npm registry; Node.js $ZV_NODE_NEEDED or newer is needed." >&2
    return 1
  }
  ln -sf "../node_modules/$pkg/bin/node" "$ZV_NODE_DIR/bin/node"
  # npm and npx run on this node, and so does every script they start.
  local tool
  for tool in npm npx; do
    cat >"$ZV_NODE_DIR/bin/$tool" <<EOF
#!/bin/sh
here=\$(CDPATH= cd "\$(dirname "\$0")" && pwd)
PATH="\$here:\$PATH" exec "\$here/node" "\$here/../node_modules/npm/bin/$tool-cli.js" "\$@"
EOF
    chmod +x "$ZV_NODE_DIR/bin/$tool"
  done
  zv_use_node
  if ! zv_node_fits "$ZV_NODE_DIR/bin/node"; then
    echo "The fetched $pkg ($("$ZV_NODE_DIR/bin/node" --version 2>/dev/null || echo "does not run")) does not fit;" \
      "Node.js $ZV_NODE_NEEDED or newer is needed." >&2
    return 1
  fi
  echo "Using Node.js $(node --version) from $ZV_NODE_DIR"
}
