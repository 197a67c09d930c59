import { afterEach, describe, expect, it, vi } from 'vitest';

async function loadConfig() {
  vi.resetModules();
  return (await import('./config')).config;
}

afterEach(() => vi.unstubAllEnvs());

describe('config', () => {
  it('uses the product website and no backend when the build sets nothing', async () => {
    vi.stubEnv('QUILLBOX_WEBSITE_URL', '');
    vi.stubEnv('QUILLBOX_SUPABASE_URL', '');
    vi.stubEnv('QUILLBOX_SUPABASE_ANON_KEY', '');
    const config = await loadConfig();
    expect(config.websiteUrl).toBe('https://quillbox.app');
    expect(config.supabase).toEqual({ url: null, anonKey: null });
  });

  it('takes the build settings', async () => {
    vi.stubEnv('QUILLBOX_WEBSITE_URL', 'http://127.0.0.1:8123/');
    vi.stubEnv('QUILLBOX_SUPABASE_URL', 'http://127.0.0.1:8124');
    vi.stubEnv('QUILLBOX_SUPABASE_ANON_KEY', 'public-anon-key');
    const config = await loadConfig();
    expect(config.websiteUrl).toBe('http://127.0.0.1:8123/');
    expect(config.supabase).toEqual({ url: 'http://127.0.0.1:8124', anonKey: 'public-anon-key' });
  });
});
