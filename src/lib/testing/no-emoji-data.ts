// An empty emoji set, for tests that load the emoji picker's modules without drawing an emoji: the
// shipped set is a large text parsed again at every fresh load of the page's modules.
export const emojiDataSet = { categories: [], emojis: {} };
export const emojiCategoryNames = { en: { categories: {} }, es: { categories: {} }, pt: { categories: {} } };
