object Throwing: TThrowing
  Caption = 'Raises while it is built'
  object Timer: TTimer
    Interval = 100
    OnTimer = TimerTick
  end
end
