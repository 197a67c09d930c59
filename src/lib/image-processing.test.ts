import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  processRgbaImage,
  thumbnailWidth,
  validateImageDimensions,
  validateRgbaData,
} from './image-processing';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';

describe('validateImageDimensions', () => {
  it.each([
    [1, 1, true],
    [8000, 8000, true],
    [8001, 10, false],
    [10, 8001, false],
    [0, 0, false],
    [0, 5, false],
    [-1, 5, false],
    [2.5, 5, false],
    [Number.NaN, 5, false],
  ])('%s x %s: %s', (width, height, expected) => {
    expect(validateImageDimensions(width, height)).toBe(expected);
  });
});

describe('validateRgbaData', () => {
  it.each([
    ['exactly width × height × 4 bytes', new Uint8Array(24), 3, 2, true],
    ['one byte short', new Uint8Array(23), 3, 2, false],
    ['one byte over', new Uint8Array(25), 3, 2, false],
    ['no bytes', new Uint8Array(0), 0, 0, false],
    ['missing', null, 3, 2, false],
  ])('%s', (_name, data, width, height, expected) => {
    expect(validateRgbaData(data, width, height)).toBe(expected);
  });
});

describe('thumbnailWidth', () => {
  it.each([
    [100, 50, 300],
    [3, 2, 225],
    [1000, 3000, 50],
    [1, 300, 1],
    [1, 301, 0],
    [8000, 1, 1_200_000],
  ])('%s x %s gives %s px at 150 px high', (width, height, expected) => {
    expect(thumbnailWidth(width, height)).toBe(expected);
  });
});

describe('processRgbaImage', () => {
  let fake: FakeHost;
  const messages = () => fake.logs.map((line) => line.message);

  beforeEach(() => {
    fake = installFakeHost();
  });
  afterEach(() => uninstallFakeHost());

  async function heldImage(width: number, height: number, bytes = width * height * 4): Promise<number> {
    fake.clipboard.image = { width, height, rgba: new Uint8Array(bytes).fill(7) };
    const rid = await fake.hostObject.invoke('plugin:clipboard-manager|read_image');
    return rid as number;
  }

  it('answers the two data URLs with their lengths and leaves the resource open', async () => {
    const rid = await heldImage(3, 2);
    const processed = await processRgbaImage(rid, 3, 2);
    expect(processed).toEqual({
      thumbnailDataUrl: expect.stringMatching(/^data:image\/png;base64,./),
      originalDataUrl: expect.stringMatching(/^data:image\/png;base64,./),
      dimensions: { width: 3, height: 2 },
      thumbnailSize: processed!.thumbnailDataUrl.length,
      originalSize: processed!.originalDataUrl.length,
    });
    expect(fake.openResources('image')).toEqual([rid]);
  });

  it.each([
    ['an answer without data URLs', { thumbnailDataUrl: '', originalDataUrl: 'x' }, 'The conversion answered no PNG data URLs'],
    [
      'an answer of another size',
      {
        thumbnailDataUrl: 'data:image/png;base64,AA==',
        originalDataUrl: 'data:image/png;base64,AA==',
        dimensions: { width: 2, height: 3 },
      },
      'The conversion answered another size than 3x2',
    ],
  ])('refuses %s', async (_name, answer, message) => {
    const rid = await heldImage(3, 2);
    fake.handle('process_clipboard_image', () => answer);
    expect(await processRgbaImage(rid, 3, 2)).toBeNull();
    expect(messages()).toContain(`[IMAGE_PROCESSING] Failed to process image: ${message}`);
  });

  it('logs mismatched pixels with the capture warning, and other failures as conversion errors', async () => {
    const mismatched = await heldImage(3, 2, 20);
    expect(await processRgbaImage(mismatched, 3, 2)).toBeNull();
    const tooNarrow = await heldImage(1, 301);
    expect(await processRgbaImage(tooNarrow, 1, 301)).toBeNull();
    expect(messages()).toEqual([
      '[CLIPBOARD] Invalid or mismatched RGBA data.',
      '[IMAGE_PROCESSING] Failed to process image: Failed to generate thumbnail blob',
    ]);
  });
});
