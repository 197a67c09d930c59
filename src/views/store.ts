// The interface state: which view is shown, what the search box holds and whether start-up is still
// running. Not persisted: every page load starts with the clipboard view and an empty query.
import { createStore } from 'zustand/vanilla';
import { logger } from '../logger';

export type ViewType = 'clipboard' | 'emoji' | 'prompts';

export const VIEW_TYPES: readonly ViewType[] = ['clipboard', 'emoji', 'prompts'];

export function isViewType(value: unknown): value is ViewType {
  return typeof value === 'string' && (VIEW_TYPES as readonly string[]).includes(value);
}

export interface UIState {
  searchQuery: string;
  isLoading: boolean;
  currentView: ViewType;
}

export interface UIStateStore extends UIState {
  setSearchQuery(query: string): void;
  clearSearch(): void;
  setCurrentView(view: ViewType): void;
  setIsLoading(loading: boolean): void;
  getSearchQuery(): string;
}

export function createUIStateStore() {
  return createStore<UIStateStore>()((set, get) => ({
    searchQuery: '',
    isLoading: true,
    currentView: 'clipboard',

    setSearchQuery: (query) => set({ searchQuery: query }),
    clearSearch: () => set({ searchQuery: '' }),
    setCurrentView: (view) => {
      set({ currentView: view });
      logger.debug(`[UI_STATE] View switched to ${view}`);
    },
    setIsLoading: (loading) => set({ isLoading: loading }),
    getSearchQuery: () => get().searchQuery,
  }));
}

export type UIStateStoreApi = ReturnType<typeof createUIStateStore>;

export const uiStateStore: UIStateStoreApi = createUIStateStore();
