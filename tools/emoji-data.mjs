// The emoji picker's data, cut at build time from @emoji-mart/data to what the picker reads: the
// categories, and per emoji its id, English name, keywords and first (toneless) character, with
// the category names in English, Spanish and Portuguese. The full set is 83 kB gzip, this 61 kB,
// and the page parses less at load. Served to the page as the module `virtual:emoji-data`.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { virtualModulePlugin } from './virtual-module.mjs';

const require = createRequire(import.meta.url);

export const EMOJI_DATA_MODULE = 'virtual:emoji-data';
const LANGUAGES = ['en', 'es', 'pt'];

function packageFile(path) {
  return require.resolve(`@emoji-mart/data/${path}`);
}

function readJson(path) {
  return JSON.parse(readFileSync(packageFile(path), 'utf8'));
}

/** The picker's data set and category names, in the package's order. */
export function buildEmojiData() {
  const full = readJson('sets/15/native.json');
  const emojis = {};
  for (const category of full.categories) {
    for (const id of category.emojis) {
      const record = full.emojis[id];
      if (!record) continue;
      const kept = { id: record.id, name: record.name };
      if (Array.isArray(record.keywords) && record.keywords.length > 0) kept.keywords = record.keywords;
      kept.skins = [{ native: record.skins[0].native }];
      emojis[id] = kept;
    }
  }
  const dataSet = {
    categories: full.categories.map((category) => ({ id: category.id, emojis: category.emojis })),
    emojis,
  };
  const i18n = {};
  for (const language of LANGUAGES) {
    i18n[language] = { categories: readJson(`i18n/${language}.json`).categories };
  }
  return { dataSet, i18n };
}

/** The module's source: JSON.parse of one string loads faster than an object literal. */
export function emojiDataModuleSource() {
  const { dataSet, i18n } = buildEmojiData();
  return [
    `export const emojiDataSet = JSON.parse(${JSON.stringify(JSON.stringify(dataSet))});`,
    `export const emojiCategoryNames = JSON.parse(${JSON.stringify(JSON.stringify(i18n))});`,
    '',
  ].join('\n');
}

/** Vite plugin serving `virtual:emoji-data` (page build, dev server and unit tests alike). */
export function emojiDataPlugin() {
  return virtualModulePlugin({
    name: 'quillbox-emoji-data',
    id: EMOJI_DATA_MODULE,
    watchFile: () => packageFile('sets/15/native.json'),
    source: () => emojiDataModuleSource(),
  });
}
