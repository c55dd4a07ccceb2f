#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs' tables, as `objdump -p` shows them:
#  - xbmfilter.dll exports exactly fltInfo, fltLoad and fltSave (three entries,
#    three names); it imports from imgkernel.dll exactly the ten kernel
#    ordinals, none by name, and otherwise only from KERNEL32 and the C
#    runtime (msvcrt.dll, api-ms-win-crt-*.dll).
#  - imgkernel.dll exports the ten services at those ordinals without names,
#    and every test control of kernel_test.h by name.
# The checker is first shown to refuse small DLLs that break one rule each
# (and to accept one that keeps them all), then run on the built DLLs.
#
# Usage: windows_dll.sh BUILD_DIR SOURCE_DIR. In a build without Windows
# binaries there is nothing to check, and the script says so.
set -euo pipefail
build=$1
source=$2

if [ "${XBM_EXE_SUFFIX:-}" != ".exe" ] && ! ls "$build"/*.exe >/dev/null 2>&1; then
  echo "SKIP: $build is not a Windows build"
  exit 0
fi

pick() {  # the first of the named programs that exists
  local p
  for p in "$@"; do
    if command -v "$p" >/dev/null 2>&1; then command -v "$p"; return 0; fi
  done
  echo "none of: $*" >&2
  return 1
}
OBJDUMP=$(pick x86_64-w64-mingw32-objdump objdump)
CC=$(pick x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
DLLTOOL=$(pick x86_64-w64-mingw32-dlltool)

KERNEL_ORDINALS="135 137 144 146 183 184 185 187 188 216"
FILTER_EXPORTS="fltInfo fltLoad fltSave"

# Prints one line per DLL the file imports from: "DLL<TAB>entry" where entry
# is "#N" for an import by ordinal N and the name otherwise.
imports_of() {
  "$OBJDUMP" -p "$1" | awk '
    function hex(text,   i, v) {
      v = 0
      for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return v
    }
    /^\tDLL Name: / { dll = $3; inlist = 0; next }
    dll != "" && /^\tvma:  Hint\/Ord Member-Name/ { inlist = 1; next }
    inlist && /^[ \t]*$/ { inlist = 0; dll = ""; next }
    inlist {
      # by ordinal: "<thunk with the top bit set> <ordinal in hex> <none>"
      if (NF == 3 && $3 == "<none>" && length($1) == 16 && $1 ~ /^8[0-9a-f]+$/) printf "%s\t#%d\n", dll, hex(tolower($2))
      else if (NF >= 3) printf "%s\t%s\n", dll, $3
      else printf "%s\t?%s\n", dll, $0
    }'
}

# Ordinals in the export address table, one per line.
export_ordinals_of() {
  "$OBJDUMP" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { on = 1; next }
    on && /^[ \t]*$/ { on = 0 }
    on && /\+base\[/ { s = $0; sub(/.*\+base\[ */, "", s); sub(/\].*/, "", s); print s + 0 }'
}

# Names in the export name table, one per line.
export_names_of() {
  "$OBJDUMP" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^[ \t]*$/ { on = 0 }
    on && /^\t\[ *[0-9]+\] / { print $NF }'
}

sorted_words() { tr ' ' '\n' | sed '/^$/d' | sort; }

# The rules for a filter module. Prints each broken rule; fails if any is.
check_module() {
  local dll=$1 broken=0 imports other
  if [ ! -f "$dll" ]; then echo "missing: $dll"; return 1; fi

  if [ "$(export_names_of "$dll" | sort)" != "$(echo "$FILTER_EXPORTS" | sorted_words)" ]; then
    echo "exported names are not exactly $FILTER_EXPORTS:" $(export_names_of "$dll")
    broken=1
  fi
  if [ "$(export_ordinals_of "$dll" | wc -l)" -ne 3 ]; then
    echo "the export address table holds $(export_ordinals_of "$dll" | wc -l) entries, not 3"
    broken=1
  fi

  imports=$(imports_of "$dll")
  local kernel
  kernel=$(printf '%s\n' "$imports" | awk -F '\t' 'tolower($1) == "imgkernel.dll" { print $2 }')
  if printf '%s\n' "$kernel" | grep -qv '^#'; then
    echo "imports from imgkernel.dll by name:" $(printf '%s\n' "$kernel" | grep -v '^#')
    broken=1
  fi
  if [ "$(printf '%s\n' "$kernel" | sed '/^$/d' | sort -t '#' -k2 -n)" != \
       "$(for o in $KERNEL_ORDINALS; do echo "#$o"; done)" ]; then
    echo "imports from imgkernel.dll are not exactly the ordinals $KERNEL_ORDINALS:" $kernel
    broken=1
  fi
  other=$(printf '%s\n' "$imports" | cut -f1 | sort -u | grep -viE '^(imgkernel|kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$' || true)
  if [ -n "$other" ]; then
    echo "imports from other DLLs:" $other
    broken=1
  fi
  return $broken
}

# The rules for the imaging kernel.
check_kernel() {
  local dll=$1 broken=0 names controls extensions o
  names=$(export_names_of "$dll")
  for o in $KERNEL_ORDINALS; do
    if ! export_ordinals_of "$dll" | grep -qx "$o"; then
      echo "imgkernel.dll does not export ordinal $o"
      broken=1
    fi
  done
  # Named exports: the test controls and the host extensions of the kernel.
  extensions=$(grep -oE '^IMGKERNEL_API [^(]*\bkernel[A-Za-z0-9_]*\(' "$source/kernel/imgkernel/kernel_extensions.h" |
               grep -oE 'kernel[A-Za-z0-9_]*\(' | tr -d '(')
  if printf '%s\n' "$names" | grep -vxF -e "$extensions" | grep -qvE '^kernelTest[A-Za-z0-9_]*$'; then
    echo "imgkernel.dll exports names besides its test controls and extensions:" \
      $(printf '%s\n' "$names" | grep -vxF -e "$extensions" | grep -vE '^kernelTest')
    broken=1
  fi
  controls=$( (grep -oE '^IMGKERNEL_API [^(]*\bkernelTest[A-Za-z0-9_]*\(' "$source/kernel/imgkernel/kernel_test.h" |
               grep -oE 'kernelTest[A-Za-z0-9_]*'; printf '%s\n' "$extensions") | sort)
  if [ -z "$controls" ]; then
    echo "no test controls found in kernel_test.h"
    broken=1
  fi
  if [ "$(printf '%s\n' "$names" | sort)" != "$controls" ]; then
    echo "imgkernel.dll's named exports differ from kernel_test.h's controls:"
    diff <(printf '%s\n' "$controls") <(printf '%s\n' "$names" | sort) || true
    broken=1
  fi
  return $broken
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- the checker against DLLs made to break one rule each ----
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/calls.c" <<'EOF'
#include <stdint.h>
void* kernelAlloc(uint32_t, uint32_t, int32_t, const void*);
void kernelFree(void*, int32_t, const void*);
void kernelMemCopy(void*, const void*, uint64_t);
void kernelMemSet(void*, int32_t, uint64_t);
void kernelClose(int64_t);
int64_t kernelOpen(const void*, int32_t, int32_t);
int32_t kernelRead(int64_t, void*, uint32_t);
int64_t kernelSeek(int64_t, int64_t, int32_t);
int32_t kernelWrite(int64_t, const void*, uint32_t);
void kernelSetPalette(void*, const uint32_t*, uint32_t);
int32_t fltInfo(void* r) { void* b = kernelAlloc(1, 1, 1, r); kernelMemSet(b, 0, 1); kernelMemCopy(b, r, 1); kernelFree(b, 2, r); return 1; }
int32_t fltLoad(void* r) { int64_t h = kernelOpen(r, 0, 0x100); kernelRead(h, r, 1); kernelSeek(h, 0, 1); kernelClose(h); kernelSetPalette(r, 0, 0); return 1; }
int32_t fltSave(void* r) { return kernelWrite(0, r, 0); }
#ifdef EXTRA_EXPORT
int32_t fltExtra(void) { return 0; }
#endif
#ifdef RUNTIME_IMPORT
#include <pthread.h>
int32_t fltThread(void) { return (int32_t)(pthread_self() != 0); }
#endif
#ifdef FOREIGN_IMPORT
#include <windows.h>
int32_t fltBeep(void) { return MessageBoxA(0, "", "", 0); }
#endif
EOF
printf 'LIBRARY probe.dll\nEXPORTS\n    fltInfo\n    fltLoad\n    fltSave\n' >"$work/three.def"
printf 'LIBRARY probe.dll\nEXPORTS\n    fltInfo\n    fltLoad\n    fltSave\n    fltExtra\n' >"$work/four.def"
printf 'LIBRARY probe.dll\nEXPORTS\n    fltInfo\n    fltLoad\n    fltSave\n    fltExtra @9 NONAME\n' >"$work/hidden.def"
sed 's/ NONAME//' "$source/kernel/imgkernel.def" >"$work/named.def"
"$DLLTOOL" -d "$source/kernel/imgkernel.def" -l "$work/libordinals.a"
"$DLLTOOL" -d "$work/named.def" -l "$work/libnamed.a"
# The first nine of the ten: one ordinal missing.
grep -v 'kernelSetPalette' "$source/kernel/imgkernel.def" >"$work/nine.def"
"$DLLTOOL" -d "$work/nine.def" -l "$work/libnine.a"
printf 'void kernelSetPalette(void* b, const void* e, unsigned n) { (void)b; (void)e; (void)n; }\n' >"$work/palette.c"

# probe NAME WANT ARGS...: links a DLL from ARGS and runs the checker on it.
# WANT is "pass", or the text the checker must give for the rule broken.
probe() {
  local name=$1 want=$2
  shift 2
  "$CC" -O1 -shared -static -s -Wl,--no-insert-timestamp -o "$work/$name.dll" "$@"
  if check_module "$work/$name.dll" >"$work/$name.log"; then
    if [ "$want" = pass ]; then echo "ok: checker passes the $name DLL"
    else fail "checker passes the $name DLL"; fi
  elif [ "$want" = pass ]; then
    fail "checker refuses the $name DLL"
    cat "$work/$name.log"
  elif grep -q -- "$want" "$work/$name.log"; then
    echo "ok: checker refuses the $name DLL: $(grep -- "$want" "$work/$name.log" | head -n 1)"
  else
    fail "checker refuses the $name DLL, but not with \"$want\""
    cat "$work/$name.log"
  fi
}
probe good pass "$work/calls.c" "$work/three.def" "$work/libordinals.a"
probe extra-export "exported names are not exactly" \
  -DEXTRA_EXPORT "$work/calls.c" "$work/four.def" "$work/libordinals.a"
probe nameless-extra-export "export address table holds 4 entries" \
  -DEXTRA_EXPORT "$work/calls.c" "$work/hidden.def" "$work/libordinals.a"
probe by-name-import "imports from imgkernel.dll by name: kernel" \
  "$work/calls.c" "$work/three.def" "$work/libnamed.a"
probe missing-ordinal "not exactly the ordinals" \
  "$work/calls.c" "$work/palette.c" "$work/three.def" "$work/libnine.a"
probe foreign-import "imports from other DLLs: USER32.dll" \
  -DFOREIGN_IMPORT "$work/calls.c" "$work/three.def" "$work/libordinals.a" -luser32
probe shared-runtime "imports from other DLLs: libwinpthread-1.dll" \
  -DRUNTIME_IMPORT "$work/calls.c" "$work/three.def" "$work/libordinals.a" -Wl,-Bdynamic -lwinpthread

# ---- the built DLLs ----
if check_module "$build/xbmfilter.dll" >"$work/module.log"; then
  echo "ok: xbmfilter.dll exports $FILTER_EXPORTS and imports the kernel by ordinal only"
else
  fail "xbmfilter.dll"
  cat "$work/module.log"
fi
if check_kernel "$build/xbmfilter.dll" >"$work/not-kernel.log"; then
  fail "the kernel checker passes xbmfilter.dll"
else
  echo "ok: the kernel checker refuses xbmfilter.dll: $(head -n 1 "$work/not-kernel.log")"
fi
if check_kernel "$build/imgkernel.dll" >"$work/kernel.log"; then
  echo "ok: imgkernel.dll exports the ten ordinals without names and its test controls by name"
else
  fail "imgkernel.dll"
  cat "$work/kernel.log"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all DLL checks passed"
