// Generated at build time by tools/emoji-data.mjs from @emoji-mart/data; typed in emoji-data.ts.
declare module 'virtual:emoji-data' {
  export const emojiDataSet: unknown;
  export const emojiCategoryNames: unknown;
}
