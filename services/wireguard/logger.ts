import { Logger } from '../logger';

// Shared by the daemon adapter, the server choice and the configuration builder.
export const logger = new Logger('wireguard', 'info');
