// Routes outside the admin layout: the sign-in window's only page.
import { LoginWindowPage } from '@/pages/login/LoginWindowPage';
import type { PublicRoute } from './routes';

export const publicRoutes: readonly PublicRoute[] = [{ path: '/login', component: LoginWindowPage }];
