object FieldOfOtherClass: TFieldOfOtherClass
  object Misfit: TTimer
    Interval = 100
  end
end
