#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux module's dynamic symbols, as nm and readelf show them:
#  - libxbmfilter.so defines exactly fltInfo, fltLoad and fltSave, and no
#    other dynamic symbol;
#  - the ten kernel functions are undefined symbols, to be resolved at load
#    time, and none of them is defined in the module;
#  - libimgkernel.so is a needed library.
# The checker is first shown to refuse small libraries that break one rule
# each (and to accept one that keeps them all), then run on the built module.
#
# Usage: exports.sh BUILD_DIR SOURCE_DIR. A build without libxbmfilter.so (the
# Windows build) has nothing to check, and the script says so.
set -euo pipefail
build=$1
source=$2

module=$build/libxbmfilter.so
if [ ! -f "$module" ]; then
  echo "SKIP: $build holds no libxbmfilter.so (not a Linux build)"
  exit 0
fi
for tool in nm readelf cc; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

entry_points="fltInfo fltLoad fltSave"
kernel_functions="kernelAlloc kernelFree kernelMemCopy kernelMemSet kernelClose kernelOpen kernelRead kernelSeek kernelWrite kernelSetPalette"

# Prints what is wrong with a module, one line per fault; fails if anything is.
check_module() {
  local so=$1 faults=0 defined undefined needed name
  defined=$(nm -D --defined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort)
  undefined=$(nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort)
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')

  if [ "$defined" != "$(printf '%s\n' $entry_points | sort)" ]; then
    echo "defines $(echo $defined), not exactly: $entry_points"
    faults=1
  fi
  for name in $kernel_functions; do
    if ! grep -qx "$name" <<< "$undefined"; then
      echo "$name is not an undefined symbol"
      faults=1
    fi
  done
  if ! grep -qx 'libimgkernel.so' <<< "$needed"; then
    echo "libimgkernel.so is not needed (needed: $(echo $needed))"
    faults=1
  fi
  return $faults
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An imaging kernel and modules made to order: "good" keeps every rule, the
# others break one each.
calls=""
for name in $kernel_functions; do
  echo "void $name(void) {}" >> "$work/kernel.c"
  calls="$calls $name();"
done
cc -shared -fPIC -o "$work/libimgkernel.so" "$work/kernel.c"
declarations=$(for name in $kernel_functions; do printf 'void %s(void); ' "$name"; done)

make_module() {  # name, extra C text, extra link arguments...
  local name=$1 extra=$2
  shift 2
  cat > "$work/$name.c" <<EOF
$declarations
__attribute__((visibility("default"))) int fltInfo(void) { $calls return 1; }
__attribute__((visibility("default"))) int fltLoad(void) { return 1; }
$extra
EOF
  cc -shared -fPIC -fvisibility=hidden -o "$work/$name.so" "$work/$name.c" "$@"
}
save='__attribute__((visibility("default"))) int fltSave(void) { return 1; }'
kernel_link=(-L"$work" -Wl,--no-as-needed -limgkernel)

make_module good "$save" "${kernel_link[@]}" -Wl,--version-script="$source/xbmfilter.map"
make_module extra_export "$save int helper(void) { return 2; }" "${kernel_link[@]}" -fvisibility=default
make_module missing_entry "" "${kernel_link[@]}"
make_module kernel_inside "$save void kernelSeek(void) {}" "${kernel_link[@]}"
make_module kernel_not_needed "$save"

status=0
if ! report=$(check_module "$work/good.so"); then
  echo "FAIL: the checker refuses a module that keeps every rule: $report"
  status=1
fi
for bad in extra_export missing_entry kernel_inside kernel_not_needed; do
  if report=$(check_module "$work/$bad.so"); then
    echo "FAIL: the checker accepts the module $bad"
    status=1
  else
    echo "ok: $bad refused ($report)"
  fi
done

if report=$(check_module "$module"); then
  echo "ok: $module exports exactly $entry_points and imports the kernel"
else
  echo "FAIL: $module: $report"
  status=1
fi

# The ten functions above are the services kernel.h declares, and the link
# library a module is linked against (kernel/link/KernelLinkStub.cpp) defines
# exactly those: a service added to kernel.h and missing there fails here.
services=$(grep -oE '^IMGKERNEL_API [^(]*\bkernel[A-Za-z0-9_]*\(' "$source/kernel/imgkernel/kernel.h" |
           grep -oE 'kernel[A-Za-z0-9_]*\(' | tr -d '(' | sort)
if [ "$services" = "$(printf '%s\n' $kernel_functions | sort)" ]; then
  echo "ok: kernel.h declares exactly the ten kernel functions"
else
  echo "FAIL: kernel.h declares $(echo $services), not: $kernel_functions"
  status=1
fi
stub=$build/lib/link/libimgkernel.so
stub_defined=$(nm -D --defined-only "$stub" | awk '{print $NF}' | sed 's/@.*//' | sort)
if [ "$stub_defined" = "$services" ]; then
  echo "ok: $stub defines exactly the services of kernel.h"
else
  echo "FAIL: $stub defines $(echo $stub_defined), kernel.h declares $(echo $services)"
  status=1
fi

# The kernel exports its own functions only: with the C++ runtime
# linked in (XBM_STATIC_RUNTIME), none of the runtime's symbols leaks out.
kernel_lib=$build/libimgkernel.so.1
others=$(nm -D --defined-only "$kernel_lib" | awk '{print $NF}' | sed 's/@.*//' | grep -v '^kernel' || true)
if [ -z "$others" ]; then
  echo "ok: $kernel_lib defines only kernel functions"
else
  echo "FAIL: $kernel_lib also defines: $(echo $others | head -c 300)"
  status=1
fi

# With the static runtime (the default, not with the sanitizers), neither the
# tool nor the module nor the kernel needs libstdc++ or libgcc_s at run time.
cache=$build/CMakeCache.txt
if grep -qx 'XBM_STATIC_RUNTIME:BOOL=ON' "$cache" && ! grep -qx 'XBM_SANITIZE:BOOL=ON' "$cache"; then
  for so in "$build/xbmtool" "$module" "$kernel_lib"; do
    runtime=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(libstdc++[^]]*\|libgcc_s[^]]*\)\].*/\1/p')
    if [ -z "$runtime" ]; then
      echo "ok: $(basename "$so") needs no shared C++ runtime"
    else
      echo "FAIL: $(basename "$so") needs $(echo $runtime)"
      status=1
    fi
  done
else
  echo "SKIP: the build keeps the shared C++ runtime"
fi

# xbmtool loads libpng (and so zlib and libm) only for a PNG, not at start.
if [ -x "$build/xbmtool" ]; then
  at_start=$(readelf -d "$build/xbmtool" | sed -n 's/.*(NEEDED).*\[\(libpng[^]]*\|libz[^]]*\|libm[.][^]]*\)\].*/\1/p')
  if [ -z "$at_start" ]; then
    echo "ok: xbmtool needs neither libpng nor zlib nor libm at start"
  else
    echo "FAIL: xbmtool needs $(echo $at_start) at start"
    status=1
  fi
fi

# xbmtool loads the module beside it by the folder's plain name ("DIR/." would
# make the dynamic loader search DIR for the kernel as a new folder).
if [ -x "$build/xbmtool" ]; then
  line=$("$build/xbmtool" --version | grep '^module ' || true)
  case "$line" in
    "module $build/libxbmfilter.so: "*) echo "ok: the module is loaded as $build/libxbmfilter.so" ;;
    *) echo "FAIL: xbmtool --version says: $line (expected the module at $build/libxbmfilter.so)"; status=1 ;;
  esac
fi
exit $status
