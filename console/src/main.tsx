import { applyPlatformAttribute } from '@/app/platform';
import { installGlobalErrorLogging } from '@/app/global-error-logging';
import { bootstrapConsole } from '@/app/bootstrap';
import { reportError } from '@/messages/report-error';
import './styles.css';

applyPlatformAttribute();
installGlobalErrorLogging();
bootstrapConsole().catch((error: unknown) => reportError('bootstrap', error));
