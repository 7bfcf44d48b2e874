// The library's published modules import their siblings without the ".js" extension, which
// Node's ES module loader refuses; this hook adds it. Used only by generate-scheme.mjs.
import { register } from 'node:module';

register('data:text/javascript,' + encodeURIComponent(`
export async function resolve(specifier, context, next) {
  try { return await next(specifier, context); }
  catch (e) { if (specifier.startsWith('.')) return next(specifier + '.js', context); throw e; }
}`), import.meta.url);
