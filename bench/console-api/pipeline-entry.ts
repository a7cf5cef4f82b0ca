// Everything the benchmark drives, loaded as one module graph so the transport seam is shared.
export { adminRequest } from '@/api/client';
export { clearEncryptionCaches } from '@/api/encryption';
export { operationIds } from '@/api/operations';
export { setAdminTransport } from '@/api/transport';
export { CryptoPeer } from '@/api/testing/scripted-server';
