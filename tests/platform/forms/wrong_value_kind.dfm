object WrongValueKind: TWrongValueKind
  object Timer: TTimer
    OnTimer = TimerTick
    Interval = 'fast'
  end
end
