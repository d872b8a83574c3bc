#!/bin/sh
# An effect library exports the factory's three entry points, the legacy
# loader's two classes (and their default configuration), nothing else, and
# binds its own calls to its own copies (-Bsymbolic).
set -eu
lib=$1
symbols=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
status=0
for want in createEffect destroyEffect queryEffect 'torvane::effect::gDefaultConfig' \
            'torvane::effect::TvnLegacyEffect::init(' 'torvane::effect::TvnLegacyEffect::enable(' \
            'torvane::effect::TvnLegacyEffect::~TvnLegacyEffect()' \
            'torvane::effect::TvnEffectParamConverter::setParametersToLegacyEffect(' \
            'torvane::effect::TvnEffectParamConverter::getParametersFromLegacyEffect('; do
  printf '%s\n' "$symbols" | grep -qF "$want" || { echo "missing: $want"; status=1; }
done
others=$(printf '%s\n' "$symbols" | grep -vE '^(createEffect|destroyEffect|queryEffect|torvane::effect::gDefaultConfig|torvane::effect::(TvnLegacyEffect|TvnEffectParamConverter)::)' || true)
[ -z "$others" ] || { echo "unexpected exports:"; printf '%s\n' "$others"; status=1; }
# Bound to its own copies: no dynamic relocation names a class symbol.
if readelf -rW -C "$lib" | grep -E 'TvnLegacyEffect|TvnEffectParamConverter|gDefaultConfig'; then
  echo "calls of the legacy classes go through the dynamic linker"; status=1
fi
exit $status
