#!/usr/bin/env bash
# Unpacks Debian's pipewire-alsa (the ALSA plugin that routes "default" to PipeWire) into
# a folder of the build tree, for the PipeWire tests. The package conflicts with
# pulseaudio, which other tests need, so it is never installed; its files are only
# unpacked. Takes the version of the installed libpipewire, which the plugin links.
# Never fails the build: without the plugin, OUT/status says why, and the PipeWire tests
# report that line.
set -uo pipefail
out=${1:?usage: fetch-pipewire-alsa.sh OUT}
plugin=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/alsa-lib/libasound_module_pcm_pipewire.so

mkdir -p "$out"
if [[ -f "$out/root/$plugin" && "$(cat "$out/status" 2>/dev/null)" == ok ]]; then
  exit 0
fi

fail() {
  echo "$*" >"$out/status"
  echo "fetch-pipewire-alsa: $*" >&2
  exit 0
}

version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null) ||
  fail "libpipewire-0.3-0 is not installed (run tools/install-deps.sh --test)"
work=$(mktemp -d "$out/download.XXXXXX")
trap 'rm -rf "$work"' EXIT
download() { (cd "$work" && apt-get download -q "pipewire-alsa=$version") >>"$out/download.log" 2>&1; }
: >"$out/download.log"
# A machine whose package lists predate the installed libpipewire knows no such version
# yet; root may refresh them once.
download || { [[ $(id -u) -eq 0 ]] && apt-get update -q -o DPkg::Lock::Timeout=600 >>"$out/download.log" 2>&1 && download; } ||
  fail "apt-get download pipewire-alsa=$version failed (run apt-get update?): $(tail -n 1 "$out/download.log")"
rm -rf "$out/root"
dpkg -x "$work"/pipewire-alsa_*.deb "$out/root" >>"$out/download.log" 2>&1 ||
  fail "dpkg -x of the downloaded pipewire-alsa failed"
[[ -f "$out/root/$plugin" ]] || fail "the unpacked pipewire-alsa holds no $plugin"
echo "$out/root/$plugin" >"$out/plugin"
echo ok >"$out/status"
