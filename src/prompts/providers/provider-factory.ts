// Hands out the provider to use: always the cloud provider, whatever is asked.
import { config } from '../../config';
import type { AIProvider } from './ai-provider';
import { QuillboxAIProvider } from './quillbox-ai-provider';

export class ProviderFactory {
  /** The provider for a run; no setting is read. */
  static createFromSettings(): AIProvider {
    return new QuillboxAIProvider(config.websiteUrl);
  }

  /** Every id, known or not, gives the cloud provider; the address and model are not used. */
  static create(_providerId?: string, _baseUrl?: string, _model?: string): AIProvider {
    return new QuillboxAIProvider(config.websiteUrl);
  }

  /** The provider for listing models. */
  static createForModels(): AIProvider {
    return new QuillboxAIProvider(config.websiteUrl);
  }
}
