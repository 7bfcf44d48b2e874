// Generates the light and dark colour roles of the desktop interface from its seed colour with
// Google's material-color-utilities (npm @material/material-color-utilities), and writes them as
// scheme_roles.json beside this script (read by ThemeController). Run once when the seed changes:
//   npm install && node --import ./add-js-extension.mjs generate-scheme.mjs
import { argbFromHex, hexFromArgb, Hct, SchemeTonalSpot, MaterialDynamicColors } from '@material/material-color-utilities';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const seed = '#2196F3';
const roles = ['primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'secondary', 'onSecondary',
  'secondaryContainer', 'onSecondaryContainer', 'tertiary', 'onTertiary', 'surface', 'onSurface',
  'surfaceVariant', 'onSurfaceVariant', 'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh',
  'outline', 'outlineVariant', 'error', 'onError', 'errorContainer', 'onErrorContainer', 'background', 'onBackground',
  'inverseSurface', 'inverseOnSurface'];

function scheme(isDark) {
  const s = new SchemeTonalSpot(Hct.fromInt(argbFromHex(seed)), isDark, 0.0);
  return Object.fromEntries(roles.map((r) => [r, hexFromArgb(MaterialDynamicColors[r].getArgb(s))]));
}

const out = { seed, light: scheme(false), dark: scheme(true) };
writeFileSync(join(dirname(fileURLToPath(import.meta.url)), 'scheme_roles.json'), JSON.stringify(out, null, 2) + '\n');
