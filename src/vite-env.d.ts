/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly QUILLBOX_WEBSITE_URL?: string;
  readonly QUILLBOX_SUPABASE_URL?: string;
  readonly QUILLBOX_SUPABASE_ANON_KEY?: string;
}
