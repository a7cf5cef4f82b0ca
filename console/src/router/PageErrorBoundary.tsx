// One boundary per route: a page that throws (or whose module fails to load) shows this
// panel while the sidebar, the header and the other routes keep working.
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { RotateCcw, TriangleAlert } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { reportError } from '@/messages/report-error';

interface PageErrorBoundaryProps {
  pagePath: string;
  children: ReactNode;
}

interface PageErrorBoundaryState {
  attempt: number;
  error: Error | null;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

export class PageErrorBoundary extends Component<PageErrorBoundaryProps, PageErrorBoundaryState> {
  override state: PageErrorBoundaryState = { attempt: 0, error: null };

  static getDerivedStateFromError(error: unknown): Partial<PageErrorBoundaryState> {
    return { error: asError(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    reportError('page-render', asError(error), {
      componentStack: info.componentStack,
      pagePath: this.props.pagePath,
    });
  }

  private readonly retry = () => {
    this.setState((state) => ({ attempt: state.attempt + 1, error: null }));
  };

  override render() {
    const { error, attempt } = this.state;
    if (!error) return <Fragment key={attempt}>{this.props.children}</Fragment>;
    return (
      <div className="page-error" role="alert" data-slot="page-error">
        <div className="page-error__icon">
          <TriangleAlert aria-hidden="true" />
        </div>
        <div className="page-error__body">
          <h2 className="page-error__title">当前页面无法显示</h2>
          <p className="page-error__text">页面运行时发生异常，主窗口和其他菜单仍可继续使用。</p>
          <code className="page-error__detail">{error.message}</code>
          <Button variant="outline" onPress={this.retry}>
            <RotateCcw data-icon="inline-start" aria-hidden="true" />
            重新加载当前页面
          </Button>
        </div>
      </div>
    );
  }
}
